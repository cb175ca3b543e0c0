#include "remote/screen_stream.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "remote/frames.h"
#include "station/works.h"
#include "ui/fb.h"
#include "ui/screen_watch.h"

namespace varno {

namespace {

constexpr uint64_t kMinImageIntervalMs = 200;  // at most five images a second
// Without status frames (no supervisor ticking) the stream still looks this often.
constexpr auto kIdleLook = std::chrono::milliseconds(40);

uint64_t threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// A screen image as JPEG at works.jpegQuality, encoded into `jpeg`, which is
// sized to the screen once and reused from image to image (screen-sized blocks
// freed after every image would stay with the allocator). Returns its length,
// or 0 when the raw pixels go instead: for quality 0 and whenever the JPEG
// would not be smaller (the peer tells raw from JPEG by the block's size alone).
size_t encodeScreen(Works& works, const std::vector<uint8_t>& pixels, std::vector<uint8_t>& jpeg) {
  const FbInfo& fb = *works.fb;
  const int quality = works.jpegQuality;
  if (quality <= 0) return 0;
  jpeg.resize(fb.memSize);
  int size = static_cast<int>(jpeg.size());
  if (!compressScreen(fb, pixels.data(), quality, jpeg.data(), size) || size <= 0 ||
      static_cast<uint32_t>(size) >= fb.memSize)
    return 0;
  return static_cast<size_t>(size);
}

bool serverConnected(const Works& works) {
  return works.wsConnected && works.setup && works.setup->WebSocket.load() == '1' && works.fb;
}

class ScreenStream {
 public:
  void start(Works& works) {
    stop();
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = false;
    ticked_ = false;
    worker_ = std::thread([this, &works] { run(works); });
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void tick() {
    {
      std::lock_guard<std::mutex> lock(m_);
      ticked_ = true;
    }
    cv_.notify_all();
  }

  ScreenStreamStats stats() {
    std::lock_guard<std::mutex> lock(m_);
    return stats_;
  }

 private:
  void run(Works& works) {
    ScreenWatch watch;
    std::vector<uint8_t> jpeg;
    uint64_t lastSentMs = 0;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, kIdleLook, [this] { return stopping_ || ticked_; });
        ticked_ = false;
        if (stopping_) return;
      }
      if (!serverConnected(works)) continue;
      if (lastSentMs && plat::nowMs() - lastSentMs < kMinImageIntervalMs) continue;
      if (!watch.takeChanged(works)) continue;
      uint64_t cpu0 = threadCpuNs();
      // The raw pixels go straight from the watch's copy of the screen.
      const size_t jpegSize = encodeScreen(works, watch.pixels(), jpeg);
      const uint8_t* block = jpegSize ? jpeg.data() : watch.pixels().data();
      const size_t blockSize = jpegSize ? jpegSize : watch.pixels().size();
      bool sent = sendBlock(works, "FB", block, static_cast<uint32_t>(blockSize));
      uint64_t cpu = threadCpuNs() - cpu0;
      lastSentMs = plat::nowMs();
      if (!sent) {
        watch.forget();  // send it again on the next look
        continue;
      }
      std::lock_guard<std::mutex> lock(m_);
      ++stats_.images;
      stats_.bytes += blockSize;
      stats_.cpuNs += cpu;
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool ticked_ = false;
  std::thread worker_;
  ScreenStreamStats stats_;
};

ScreenStream& stream() {
  static ScreenStream s;
  return s;
}

}  // namespace

void startScreenStream(Works& works) { stream().start(works); }
void stopScreenStream() { stream().stop(); }
void screenStreamTick() { stream().tick(); }
ScreenStreamStats screenStreamStats() { return stream().stats(); }

int qualityFromSetup(const char* text) {
  char* end = nullptr;
  long q = std::strtol(text, &end, 10);
  if (end == text) return 100;  // the setup default
  if (q < 0) return 0;
  return q > 100 ? 100 : static_cast<int>(q);
}

}  // namespace varno
