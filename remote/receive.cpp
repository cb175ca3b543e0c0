#include "remote/receive.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/log.h"
#include "radio/cat.h"
#include "radio/serial.h"
#include "remote/audio.h"
#include "remote/compress.h"
#include "station/works.h"
#include "ui/display_lock.h"
#include "ui/fb.h"
#include "ui/keys.h"

namespace varno {

using plat::logErr;
using plat::logInfo;
using plat::trace;

namespace {

// Offsets in a frame.
constexpr size_t kShortTag = 2;     // tag of a short binary frame; data from 4
constexpr size_t kLongTag = 4;      // tag of a 16-bit-length binary frame
constexpr size_t kTextPayload = 6;  // after the length byte and the mask key
constexpr size_t kChunkTotal = 6, kChunkOffset = 10, kChunkData = 14;
constexpr size_t kAudioLength = 6, kAudioData = 10;

bool tagIs(const Frame& f, size_t at, const char* tag) { return f.bytes[at] == tag[0] && f.bytes[at + 1] == tag[1]; }

// Printable text of a peer's bytes for the log.
std::string printable(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  for (char& c : s)
    if (c < 0x20 || c > 0x7E) c = '.';
  return s;
}

bool writeToPort(int fd, const uint8_t* data, size_t n) {
  if (fd <= 0) return true;  // the port is not open: nothing to forward to
  while (n > 0) {
    ssize_t r = ::write(fd, data, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The CAT port may be closed by its worker at any time: write under its lock.
bool writeToCatPort(Works& works, const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> lock(catPortMutex);
  return writeToPort(works.catFD, data, n);
}

bool writeToExtIoPort(Works& works, const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> lock(extIoPortMutex);
  return writeToPort(works.serFD, data, n);
}

void runRemoteCommand(Works& works, const uint8_t* data, size_t n) {
  std::memset(works.remoteCmd, 0, sizeof works.remoteCmd);
  std::memcpy(works.remoteCmd, data, std::min(n, sizeof works.remoteCmd - 1));
  dispStat(works);
}

enum class Chunk {
  Dropped,    // does not fit the screen: left out, the connection stays
  Collected,  // kept for the image (or a broken image, ignored)
  Shown       // the last chunk: the image is on the screen
};

// A chunk of a screen image into the connection's image buffer; the last
// chunk shows the image. Sizes and offsets come from the peer.
Chunk screenChunk(Works& works, const Frame& f, PeerImage& image, DropSpell& drops) {
  FbInfo* fb = works.fb;
  if (!fb || f.size < kChunkData) {
    if (drops.drop()) logErr("screen image chunk of %zu bytes has no header", f.size);
    return Chunk::Dropped;
  }
  const uint32_t total = bigEndian32(f.bytes + kChunkTotal);
  const uint32_t offset = bigEndian32(f.bytes + kChunkOffset);
  if (total == 0 || total > fb->memSize || offset >= total) {
    if (drops.drop())
      logErr("screen image chunk out of bounds: size %u offset %u (screen %u bytes)", total, offset, fb->memSize);
    return Chunk::Dropped;
  }
  const size_t n = std::min<size_t>(frame::kChunkData, total - offset);
  if (kChunkData + n > f.size) {
    if (drops.drop()) logErr("screen image chunk carries %zu of %zu bytes", f.size - kChunkData, n);
    return Chunk::Dropped;
  }
  drops.end("screen image chunks");
  if (image.size() != fb->memSize) image.assign(fb->memSize, 0);
  std::memcpy(image.data() + offset, f.bytes + kChunkData, n);
  if (uint64_t{offset} + frame::kChunkData < total) return Chunk::Collected;
  DisplayLock lock(displayMutex);
  if (total == fb->memSize) {
    std::memcpy(fb->back, image.data(), fb->memSize);
  } else if (!Uncompress(works, image.data(), static_cast<int>(total))) {
    return Chunk::Collected;  // a broken image leaves the screen as it was
  }
  fbRealize(fb);
  return Chunk::Shown;
}

// Audio from the peer, while the playback side is on; audio that does not fit
// the frame or the playback buffer is dropped. False (the playback device
// failed) ends the connection.
bool audio(Works& works, const Frame& f, DropSpell& drops) {
  if (works.setup->EnableWrite.load() != '1' || !works.audioReady) return true;
  const uint32_t length = f.size < kAudioData ? 0 : bigEndian32(f.bytes + kAudioLength);
  const size_t period = static_cast<size_t>(std::max(0, works.audioPeriod.load())) * frame::kBytesPerStereoFrame;
  if (f.size < kAudioData || length > f.size - kAudioData || (works.audioCompress == 0 && length > period)) {
    if (drops.drop())
      logErr("audio frame of %u bytes does not fit (frame %zu, period %zu bytes)", length, f.size, period);
    return true;
  }
  drops.end("audio frames");
  return playRemoteAudio(works, f.bytes + kAudioData, length);
}

void connect(Works& works) {
  std::unique_lock<std::mutex> lock(*works.wsMutex, std::defer_lock);
  lock.lock();
  works.wsConnected = 1;
  wakeAudioWorkers();
  trace("connected\n");
  plat::sleepMs(1);
  lock.unlock();
  logInfo("Receiving data");
}

Verdict passWord(Works& works, const Frame& f, ServerSession& session) {
  if (f.b0() != frame::kText || f.b1() > frame::kMaxText) {
    logErr("first message is not the pass word (type %x)", f.b0());
    return Verdict::Close;
  }
  uint8_t text[frame::kMaxText];
  const uint8_t* mask = f.bytes + 2;
  for (uint32_t i = 0; i < f.n; ++i) text[i] = f.bytes[kTextPayload + i] ^ mask[i % 4];
  std::string got = printable(text, f.n);
  if (!passWordMatches(works.defaultPass, text, f.n)) {
    logErr("required >%s< differ from >%s<", works.defaultPass, got.c_str());
    works.wsSock = -1;
    return Verdict::WrongPassWord;
  }
  logInfo("required >%s< equals to >%s<", works.defaultPass, got.c_str());
  session.authenticated = true;
  connect(works);
  return Verdict::Continue;
}

}  // namespace

void DropSpell::end(const char* what) {
  if (dropped > 1) logInfo("%u %s that did not fit dropped", dropped, what);
  dropped = 0;
}

bool passWordMatches(const char* expected, const uint8_t* text, uint32_t n) {
  uint8_t a[frame::kMaxText + 1] = {}, b[frame::kMaxText + 1] = {};
  const size_t expectedLength = strnlen(expected, frame::kMaxText);
  std::memcpy(a, expected, expectedLength);
  std::memcpy(b, text, std::min<size_t>(n, frame::kMaxText));
  unsigned diff = expectedLength != n;
  for (size_t i = 0; i < sizeof a; ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

Verdict serverFrame(Works& works, const Frame& f, ServerSession& session) {
  const uint8_t b0 = f.b0(), b1 = f.b1();
  if (b0 == frame::kText && (b1 & 0x7F) != f.n) {
    logErr("wrong message length: is %d instead of %d", static_cast<int>(f.n), b1 & 0x7F);
    works.wsConnected = 0;
    works.wsSock = -1;
    return Verdict::Close;
  }
  if (!session.authenticated) return passWord(works, f, session);
  if (b0 == frame::kText) return Verdict::Continue;  // "XY" events: no effect here
  if (b0 == frame::kBinary && b1 <= 125) {
    const uint8_t* data = f.bytes + 4;
    const size_t n = f.n - 2;
    if (tagIs(f, kShortTag, "CA")) {
      logInfo("QOB, CA");
      trace("QOB, CA\n");
      if (!writeToCatPort(works, data, n)) {
        logErr("TCP read Error 7a %d", errno);
        ExitCAT(works);
        return Verdict::Close;
      }
    } else if (tagIs(f, kShortTag, "ST")) {
      logInfo("QOB, ST");
      runRemoteCommand(works, data, n);
    } else if (tagIs(f, kShortTag, "SC")) {
      logInfo("QOB, SC");
      if (!writeToExtIoPort(works, data, n)) {
        logErr("TCP read Error 7a %d", errno);
        return Verdict::Close;
      }
    } else if (tagIs(f, kShortTag, "PA")) {
      trace("S BUFFER WEB SERVER : %s\n", printable(f.bytes, f.size).c_str());
      logInfo("QOB, PA");
      if (!writeToExtIoPort(works, data, n)) {
        logErr("TCP read Error 8a %d", errno);
        return Verdict::Close;
      }
    }
    return Verdict::Continue;
  }
  if (b0 == frame::kBinary && b1 == frame::kLength16 && f.n >= 2) {
    if (tagIs(f, kLongTag, "FB")) {
      logInfo("QOB, FB");
      screenChunk(works, f, session.image, session.screenDrops);
      return Verdict::Continue;
    }
    if (tagIs(f, kLongTag, "SO")) return audio(works, f, session.audioDrops) ? Verdict::Continue : Verdict::Close;
    return Verdict::Continue;  // "SP" and unknown tags are ignored
  }
  logErr("wrong message type: %x", b0);
  return Verdict::Continue;
}

Verdict clientFrame(Works& works, const Frame& f, ClientSession& session) {
  const uint8_t b0 = f.b0(), b1 = f.b1();
  if (b0 == frame::kText) return Verdict::Continue;
  if (b0 == frame::kBinary && b1 <= 125) {
    const uint8_t* data = f.bytes + 4;
    const size_t n = f.n - 2;
    if (tagIs(f, kShortTag, "CA")) {
      writeToCatPort(works, data, n);  // a failed CAT write is not the connection's fault
    } else if (tagIs(f, kShortTag, "ST")) {
      runRemoteCommand(works, data, n);
    } else if (tagIs(f, kShortTag, "PA")) {
      storeParameters(works, static_cast<int>(n), data);
    }
    return Verdict::Continue;
  }
  if (b0 == frame::kBinary && b1 == frame::kLength16 && f.n >= 2) {
    if (tagIs(f, kLongTag, "FB")) {
      if (screenChunk(works, f, session.image, session.screenDrops) == Chunk::Shown) works.showsPeerScreen = 1;
      return Verdict::Continue;
    }
    if (tagIs(f, kLongTag, "SO")) return audio(works, f, session.audioDrops) ? Verdict::Continue : Verdict::Close;
    return Verdict::Continue;
  }
  logErr("wrong message type: %x", b0);
  return Verdict::Continue;
}

}  // namespace varno
