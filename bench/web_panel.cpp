// The browser panel's server in this process, with one and with four
// WebSocket viewers on loopback. Prints, for each: the latency from a change
// on the station's screen to every viewer having the new image (median and
// 95th percentile over 40 changes), the bytes per second a viewer receives
// while the screen is static and while the meters move (a needle-sized region
// redrawn every 40 ms, the values changing), and the server's processor time
// while the meters move, with the share each added viewer costs. References,
// measured in the same run: one JPEG encode of the screen (the work every
// image needs once), and one image per second of that size.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "tests/support/web_client.h"
#include "tests/support/web_panel_rig.h"
#include "ui/display_lock.h"
#include "ui/fb.h"
#include "ui/screen_watch.h"

namespace varno {
namespace {

uint64_t cpuNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// A screen with some detail, like the main screen's artwork and texts.
void paintScene(FbInfo& fb) {
  DisplayLock lock(displayMutex);
  for (uint32_t y = 0; y < fb.height; ++y)
    for (uint32_t x = 0; x < fb.width; ++x)
      storePixel(fb.screen + (y * fb.width + x) * 4, 4, (x * 255) / 800, (y * 255) / 480,
                 ((x / 16 + y / 16) % 2) ? 220 : 30);
}

// A needle-sized change: a bar of the given length in the meter's area.
void paintNeedle(FbInfo& fb, uint32_t length) {
  DisplayLock lock(displayMutex);
  for (uint32_t y = 150; y < 160; ++y)
    for (uint32_t x = 160; x < 460; ++x)
      storePixel(fb.screen + (y * fb.width + x) * 4, 4, x < 160 + length ? 20 : 240, 20, 20);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// One viewer reading in its own thread: when each image arrived, and the bytes.
class BenchViewer {
 public:
  BenchViewer(int port, const std::string& cookie) : client_(port) {
    open_ = client_.upgrade(cookie);
    thread_ = std::thread([this] { run(); });
  }
  ~BenchViewer() {
    stop_ = true;
    thread_.join();
  }
  bool open() const { return open_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t cpuNs() const { return cpu_; }
  // Arrival of the first image at or after t (ms), or 0.
  uint64_t imageAfter(uint64_t t) {
    std::lock_guard<std::mutex> lock(m_);
    for (uint64_t a : arrivals_)
      if (a >= t) return a;
    return 0;
  }

 private:
  void run() {
    while (!stop_) {
      auto f = client_.readFrame(20);
      cpu_ = varno::cpuNs(CLOCK_THREAD_CPUTIME_ID);
      if (!f) continue;
      bytes_ += f->payload.size();
      if (f->opcode != 2) continue;
      std::lock_guard<std::mutex> lock(m_);
      arrivals_.push_back(plat::nowMs());
    }
  }
  test::WebClient client_;
  bool open_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_{0}, cpu_{0};
  std::mutex m_;
  std::vector<uint64_t> arrivals_;
  std::thread thread_;
};

struct Figures {
  double medianMs = 0, p95Ms = 0, staticBps = 0, movingBps = 0, serverCpuMsPerS = 0;
};

Figures measure(test::WebPanelRig& rig, int viewers) {
  FbInfo& fb = *rig.works().fb;
  const std::string cookie = test::webLogin(rig.port(), test::kRigPassword);
  std::vector<std::unique_ptr<BenchViewer>> v;
  for (int i = 0; i < viewers; ++i) v.push_back(std::make_unique<BenchViewer>(rig.port(), cookie));
  plat::sleepMs(1000);  // the first images and values are in

  Figures f;
  std::vector<double> latencies;
  for (int i = 0; i < 40; ++i) {
    uint64_t t0 = plat::nowMs();
    paintNeedle(fb, static_cast<uint32_t>(20 + (i % 2) * 200));
    plat::sleepMs(250);
    for (auto& viewer : v)
      if (uint64_t at = viewer->imageAfter(t0)) latencies.push_back(static_cast<double>(at - t0));
  }
  f.medianMs = percentile(latencies, 0.5);
  f.p95Ms = percentile(latencies, 0.95);

  auto received = [&v] {
    uint64_t n = 0;
    for (auto& viewer : v) n += viewer->bytes();
    return n;
  };
  auto viewersCpu = [&v] {
    uint64_t n = 0;
    for (auto& viewer : v) n += viewer->cpuNs();
    return n;
  };
  plat::sleepMs(300);
  uint64_t b0 = received(), t0 = plat::nowMs();
  plat::sleepMs(3000);
  f.staticBps = static_cast<double>(received() - b0) * 1000.0 / static_cast<double>(plat::nowMs() - t0) / viewers;

  // Meters moving: the supervisor's 25 redraws a second, the values changing.
  b0 = received();
  t0 = plat::nowMs();
  uint64_t cpu0 = cpuNs(CLOCK_PROCESS_CPUTIME_ID), clients0 = viewersCpu(), painter = 0;
  for (int i = 0; i < 75; ++i) {
    uint64_t p0 = cpuNs(CLOCK_THREAD_CPUTIME_ID);
    paintNeedle(fb, static_cast<uint32_t>(150 + 100 * ((i % 20) < 10 ? i % 10 : 10 - i % 10) / 10));
    rig.works().pwrFwd = static_cast<float>(50 + i % 10);
    painter += cpuNs(CLOCK_THREAD_CPUTIME_ID) - p0;
    plat::sleepMs(40);
  }
  const double seconds = static_cast<double>(plat::nowMs() - t0) / 1000.0;
  const uint64_t server = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - (viewersCpu() - clients0) - painter;
  f.movingBps = static_cast<double>(received() - b0) / seconds / viewers;
  f.serverCpuMsPerS = static_cast<double>(server) / 1e6 / seconds;
  return f;
}

int run() {
  plat::setTraceToStderr(false);
  plat::LogCapture quiet;  // the panel's log lines stay out of the figures
  test::WebPanelRig rig;
  if (!rig.started()) {
    std::fprintf(stderr, "web_panel: the server did not start\n");
    return 1;
  }
  FbInfo& fb = *rig.works().fb;
  paintScene(fb);

  // Reference: one JPEG encode of this screen at the panel's quality.
  std::vector<uint8_t> pixels(fb.screen, fb.screen + fb.memSize), out(fb.memSize);
  std::vector<double> encodes;
  int jpegBytes = 0;
  for (int i = 0; i < 15; ++i) {
    int size = static_cast<int>(out.size());
    uint64_t c0 = cpuNs(CLOCK_THREAD_CPUTIME_ID);
    compressScreen(fb, pixels.data(), 80, out.data(), size);
    encodes.push_back(static_cast<double>(cpuNs(CLOCK_THREAD_CPUTIME_ID) - c0) / 1e6);
    jpegBytes = size;
  }
  const double encodeMs = percentile(encodes, 0.5);

  Figures one = measure(rig, 1);
  plat::sleepMs(500);
  Figures four = measure(rig, 4);

  std::printf("web_panel_jpeg_encode: %.2f ms  (reference, %d bytes an image)\n", encodeMs, jpegBytes);
  for (auto [n, f] : {std::pair{1, one}, std::pair{4, four}}) {
    std::printf("web_panel_latency_median_%d_viewers: %.1f ms  (ratio %.2f vs one JPEG encode)\n", n, f.medianMs,
                f.medianMs / encodeMs);
    std::printf("web_panel_latency_p95_%d_viewers: %.1f ms  (ratio %.2f vs one JPEG encode)\n", n, f.p95Ms,
                f.p95Ms / encodeMs);
    std::printf("web_panel_static_bytes_%d_viewers: %.0f B/s per viewer  (ratio %.4f vs one image a second)\n", n,
                f.staticBps, f.staticBps / jpegBytes);
    std::printf("web_panel_moving_bytes_%d_viewers: %.0f B/s per viewer  (ratio %.2f vs one image a second)\n", n,
                f.movingBps, f.movingBps / jpegBytes);
    std::printf("web_panel_server_cpu_%d_viewers: %.1f ms/s  (ratio %.2f vs ten JPEG encodes a second)\n", n,
                f.serverCpuMsPerS, f.serverCpuMsPerS / (10 * encodeMs));
  }
  const double perViewer = (four.serverCpuMsPerS - one.serverCpuMsPerS) / 3;
  std::printf("web_panel_cpu_per_added_viewer: %.2f ms/s  (ratio %.2f vs the first viewer's server time)\n",
              perViewer, perViewer / one.serverCpuMsPerS);
  return 0;
}

}  // namespace
}  // namespace varno

int main() { return varno::run(); }
