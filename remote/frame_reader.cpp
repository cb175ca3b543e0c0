/*
 * Reads one frame of the remote pair from a ByteSource into a Frame. It first reads four bytes,
 * then uses the length byte to decide how many more bytes follow and where. Each read goes through
 * readStep, which logs the step tag and errno when the stream ends or fails. The caller gets Ok
 * with f.size set, Closed, or Malformed.
 */
#include "remote/frame_reader.h"

#include <cerrno>

#include "platform/log.h"
#include "remote/peer_io.h"

namespace varno {

using plat::logErr;
using plat::logInfo;

// Big-endian decoding: the bytes 0x01 0x02 give 0x0102, which is 258.
uint32_t bigEndian16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

uint32_t bigEndian32(const uint8_t* p) { return (bigEndian16(p) << 16) | bigEndian16(p + 2); }

namespace {

bool readStep(ByteSource& in, uint8_t* to, size_t n, const char* step) {
  // A zero-byte step does not call readExact, so an empty payload counts as a success.
  if (n == 0 || in.readExact(to, n)) return true;
  logInfo("TCP read Error %s %d", step, errno);
  return false;
}

FrameRead tooLong(const Frame& f, uint64_t total) {
  logErr("frame of %llu bytes (type %x, length byte %u) does not fit the %zu-byte receive buffer",
         static_cast<unsigned long long>(total), f.b0(), f.b1(), frame::kReceiveBuffer);
  return FrameRead::Malformed;
}

}  // namespace

FrameRead readFrame(ByteSource& in, Frame& f) {
  // Both fields are reset first, so any failure leaves size at 0.
  f.size = 0;
  f.n = 0;
  if (!readStep(in, f.bytes, 4, "1a")) return FrameRead::Closed;
  const uint8_t b1 = f.b1();
  uint64_t total = 0;
  if (b1 <= 125) {
    f.n = b1;
    // Bit 0 of the type byte adds the 4-byte mask key. For example, length byte 10 with that bit
    // set gives 2+10+4 = 16 bytes, so 12 more are read. Length byte 1 without the bit gives 3,
    // which is less than the 4 bytes already read, so the frame is Malformed.
    total = 2 + uint64_t{f.n} + ((f.b0() & 1) ? 4 : 0);
    // The first four bytes are already in: a shorter frame has no room for its tag.
    if (total < 4) {
      logErr("frame of %llu bytes is shorter than its header (type %x)", static_cast<unsigned long long>(total),
             f.b0());
      return FrameRead::Malformed;
    }
    if (!readStep(in, f.bytes + 4, total - 4, "2a")) return FrameRead::Closed;
  } else if (b1 == frame::kLength16) {
    f.n = bigEndian16(f.bytes + 2);
    total = 4 + uint64_t{f.n};
    if (total > frame::kReceiveBuffer) return tooLong(f, total);
    if (!readStep(in, f.bytes + 4, f.n, "3a")) return FrameRead::Closed;
  } else {
    // The 32-bit length fills bytes 2..5, so two more bytes are needed before the length can be
    // read. Since n counts from byte 4, those two bytes are part of it, which is why n-2 remains.
    // For n=100 the total is 104: 6 bytes are in and 98 are still to read.
    if (!readStep(in, f.bytes + 4, 2, "4a")) return FrameRead::Closed;
    f.n = bigEndian32(f.bytes + 2);
    total = 4 + uint64_t{f.n};
    // If n were below 2, n-2 would wrap around as an unsigned value.
    if (f.n < 2) {
      logErr("frame of %u bytes is shorter than its header (type %x)", f.n, f.b0());
      return FrameRead::Malformed;
    }
    if (total > frame::kReceiveBuffer) return tooLong(f, total);
    if (!readStep(in, f.bytes + 6, f.n - 2, "5a")) return FrameRead::Closed;
  }
  f.size = static_cast<size_t>(total);
  return FrameRead::Ok;
}

}  // namespace varno
