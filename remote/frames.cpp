/*
 * Builds the pair's frames and writes them to works.wsSock under works.sendMutex. Short frames
 * carry a two-letter tag and at most kMaxShortData bytes. Larger blocks go out as fixed-size chunk
 * frames, each holding the total length and its offset. Audio frames carry raw PCM or one Opus
 * packet. Text frames carry pointer events or the password. The senders check wsConnected before
 * building a frame, and sendFrame checks it again once it holds the lock. pairFrameSink routes
 * CAT, parameter and spectrum bytes to these senders.
 */
#include "remote/frames.h"

#include <opus/opus.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/log.h"
#include "remote/peer_io.h"
#include "remote/screen_stream.h"
#include "station/works.h"

namespace varno {

using plat::logErr;

namespace {

constexpr unsigned kPauseBeforeSendUs = 10;

// Writes big-endian: putU32 with 0x01020304 writes 01 02 03 04.
void putU16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v >> 8);
  out[at + 1] = static_cast<uint8_t>(v);
}

void putU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  putU16(out, at, v >> 16);
  putU16(out, at + 2, v & 0xFFFF);
}

}  // namespace

std::vector<uint8_t> shortFrame(const char* tag, const uint8_t* data, size_t n) {
  if (n > frame::kMaxShortData) n = frame::kMaxShortData;
  std::vector<uint8_t> out(4 + n);
  out[0] = frame::kBinary;
  // The length byte counts the tag plus the data, which fits the reader's 2+n rule. For example,
  // 10 data bytes give a length byte of 12 and a 14-byte frame.
  out[1] = static_cast<uint8_t>(n + 2);
  out[2] = static_cast<uint8_t>(tag[0]);
  out[3] = static_cast<uint8_t>(tag[1]);
  if (n) std::memcpy(out.data() + 4, data, n);
  return out;
}

std::vector<uint8_t> chunkFrame(const char* tag, const uint8_t* block, uint32_t total, uint32_t offset) {
  // Every chunk frame has the same size. Because the vector starts zeroed, the last chunk's tail
  // stays zero, and total tells how many bytes are real.
  std::vector<uint8_t> out(frame::kChunkFrame, 0);
  out[0] = frame::kBinary;
  out[1] = frame::kLength16;
  // The 16-bit length is kChunkFrame-4, so the reader's 4+n comes out to exactly kChunkFrame.
  putU16(out, 2, frame::kChunkFrame - 4);
  out[4] = static_cast<uint8_t>(tag[0]);
  out[5] = static_cast<uint8_t>(tag[1]);
  putU32(out, 6, total);
  putU32(out, 10, offset);
  // If offset is at or beyond total, no data is copied and the frame carries only its header.
  if (offset < total) {
    size_t n = std::min<size_t>(frame::kChunkData, total - offset);
    std::memcpy(out.data() + frame::kChunkHeader, block + offset, n);
  }
  return out;
}

std::vector<uint8_t> audioFrame(const uint8_t* data, uint32_t length) {
  std::vector<uint8_t> out(frame::kAudioHeader + length);
  out[0] = frame::kBinary;
  out[1] = frame::kLength16;
  // The length field counts the "SO" tag and the 4-byte length along with the data, so the frame
  // is 10+length bytes on the wire.
  putU16(out, 2, length + 6);
  out[4] = 'S';
  out[5] = 'O';
  putU32(out, 6, length);
  if (length) std::memcpy(out.data() + frame::kAudioHeader, data, length);
  return out;
}

std::vector<uint8_t> eventFrame(int x, int y) {
  char text[32];
  int n = std::snprintf(text, sizeof text, "XY%05d%05d", x, y);
  // Bytes 2..5 stay zero and fill the 4-byte mask-key slot that the reader expects for text
  // frames. For example, x=12 and y=345 give "XY0001200345", so n=12 and the frame is 18 bytes.
  std::vector<uint8_t> out(6 + static_cast<size_t>(n), 0);
  out[0] = frame::kText;
  out[1] = static_cast<uint8_t>(n);
  std::memcpy(out.data() + 6, text, static_cast<size_t>(n));
  return out;
}

std::vector<uint8_t> passWordFrame(const char* passWord) {
  // The password is cut to kMaxText bytes and uses the same text layout as eventFrame.
  size_t n = std::min(std::strlen(passWord), frame::kMaxText);
  std::vector<uint8_t> out(6 + n, 0);
  out[0] = frame::kText;
  out[1] = static_cast<uint8_t>(n);
  std::memcpy(out.data() + 6, passWord, n);
  return out;
}

bool sendFrame(Works& works, const uint8_t* bytes, size_t n) {
  if (!works.wsConnected || !works.sendMutex) return false;
  plat::sleepUs(kPauseBeforeSendUs);
  std::lock_guard<std::mutex> lock(*works.sendMutex);
  // The connection may have ended while this thread waited for the lock.
  if (!works.wsConnected) return false;
  int fd = works.wsSock;
  size_t written = 0;
  if (writeBytes(fd, bytes, n, written)) return true;
  logErr("frame write failed after %zu of %zu bytes (%d)", written, n, errno);
  // A partial write leaves the peer in the middle of a frame where it could not find the next one,
  // so the socket is shut down both ways. If nothing was written, the socket stays open.
  if (written > 0) ::shutdown(fd, SHUT_RDWR);
  return false;
}

bool sendBlock(Works& works, const char* tag, const uint8_t* block, uint32_t total) {
  // Chunks go out at offsets 0, kChunkData and so on, and sending stops at the first failure. A
  // total of 0 sends nothing and still returns true.
  for (uint32_t offset = 0; offset < total; offset += frame::kChunkData) {
    std::vector<uint8_t> chunk = chunkFrame(tag, block, total, offset);
    if (!sendFrame(works, chunk.data(), chunk.size())) return false;
  }
  return true;
}

namespace {
void sendShort(Works& works, const char* tag, const uint8_t* data, size_t n) {
  if (!works.wsConnected) return;
  std::vector<uint8_t> f = shortFrame(tag, data, n);
  sendFrame(works, f.data(), f.size());
}
}  // namespace

void sendWebSockStatusFrame(Works& works, const uint8_t* data, size_t n) {
  sendShort(works, "ST", data, n);
  // Each status frame also ticks the screen stream, even when nothing was sent.
  screenStreamTick();
}

void sendWebSockCatFrame(Works& works, const uint8_t* data, size_t n) { sendShort(works, "CA", data, n); }

void sendWebSockSerFrame(Works& works, const uint8_t* data, size_t n) { sendShort(works, "SC", data, n); }

void sendWebSockSerParFrame(Works& works, const uint8_t* data, size_t n) { sendShort(works, "PA", data, n); }

void sendWebSockSerSpectrFrame(Works* works, const uint8_t* data, size_t n) {
  if (!works || !works->wsConnected) return;
  sendBlock(*works, "SP", data, static_cast<uint32_t>(n));
}

void sendWebSockEventFrame(Works& works, int x, int y) {
  if (!works.wsConnected) return;
  std::vector<uint8_t> f = eventFrame(x, y);
  sendFrame(works, f.data(), f.size());
}

void sendWebSockAudioFrame(Works& works, const uint8_t* pcm) {
  if (!works.wsConnected || !works.sendMutex) return;
  const int period = works.audioPeriod;
  if (period <= 0) return;
  // One period holds stereo 16-bit samples, so 480 frames come to 480*2*2 = 1920 bytes.
  const size_t rawBytes = static_cast<size_t>(period) * 2 * 2;
  std::vector<uint8_t> f;
  plat::sleepUs(kPauseBeforeSendUs);
  {
    // The encoder is shared by every caller: the lock covers encoding and writing.
    std::unique_lock<std::mutex> lock(*works.sendMutex);
    if (works.audioCompress == 0 || !works.opusEnc) {
      f = audioFrame(pcm, static_cast<uint32_t>(rawBytes));
    } else {
      std::vector<opus_int16> samples(static_cast<size_t>(period) * 2);
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<opus_int16>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
      std::vector<uint8_t> packet(rawBytes);
      int len = opus_encode(works.opusEnc, samples.data(), period, packet.data(), static_cast<opus_int32>(rawBytes));
      if (len < 0) {
        plat::trace("encode failed: %s\n", opus_strerror(len));
        // If encoding fails, the error is traced and nothing is sent for this period.
        return;
      }
      f = audioFrame(packet.data(), static_cast<uint32_t>(len));
    }
  }
  // The write happens after the encoding lock is released, because sendFrame takes the same mutex
  // itself. The error is logged only while still connected.
  if (!sendFrame(works, f.data(), f.size()))
    if (works.wsConnected) logErr("rc(%d) != length+10(%d)", -1, static_cast<int>(f.size()));
}

namespace {

class PairFrames final : public PeerFrameSink {
 public:
  // A message longer than one short frame goes out in pieces; the peer writes
  // the bytes to its own CAT port, where they join up again.
  void catBytes(Works& works, const uint8_t* data, size_t n) override {
    // For example, 2.5 times kMaxShortData bytes go out as three frames, and the last frame is
    // half full.
    for (size_t done = 0; done < n; done += frame::kMaxShortData)
      sendWebSockCatFrame(works, data + done, std::min(frame::kMaxShortData, n - done));
  }
  // The block goes in one short frame: what does not fit is left out.
  void extIoParameters(Works& works, const uint8_t* data, size_t n) override {
    sendWebSockSerParFrame(works, data, std::min(n, frame::kMaxShortData));
  }
  void spectrum(Works& works, const uint8_t* data, size_t n) override { sendWebSockSerSpectrFrame(&works, data, n); }
};

}  // namespace

PeerFrameSink& pairFrameSink() {
  // There is one sink, created on first use and shared by every caller; it keeps no state of its
  // own.
  static PairFrames sink;
  return sink;
}

}  // namespace varno
