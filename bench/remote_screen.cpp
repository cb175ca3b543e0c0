// Two stations of the remote pair on loopback, in one process: the server
// streams its screen, the client shows it. Prints the latency from a change on
// the server's screen to the client showing it (median and 95th percentile
// over 100 changes), the bytes per image and the server's processor time per
// image sent, against one direct JPEG encode and decode of the same screen.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "codec/jpgd.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/screen_stream.h"
#include "remote/wsocket.h"
#include "tests/support/remote_station.h"
#include "ui/display_lock.h"
#include "ui/screen_watch.h"

namespace varno {
namespace {

using Clock = std::chrono::steady_clock;

// A screen with some detail, like the main screen's artwork and texts.
void paintScene(test::MemoryScreen& s) {
  for (uint32_t y = 0; y < s.fb.height; ++y)
    for (uint32_t x = 0; x < s.fb.width; ++x)
      storePixel(s.at(x, y), 4, (x * 255) / 800, (y * 255) / 480, ((x / 16 + y / 16) % 2) ? 220 : 30);
}

void paintBlock(test::MemoryScreen& s, int red) {
  for (uint32_t y = 200; y < 280; ++y)
    for (uint32_t x = 300; x < 500; ++x) storePixel(s.at(x, y), 4, red, 255 - red, 128);
}

// The red level the client shows at the middle of the block.
int shownRed(test::MemoryScreen& s) {
  DisplayLock lock(displayMutex);
  return s.screen[(240 * s.fb.width + 400) * 4 + 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

int run() {
  plat::setTraceToStderr(false);
  plat::setQuickStart(true);
  const int port = test::freeLoopbackPort();
  auto server = std::make_unique<test::RemoteStation>();
  auto client = std::make_unique<test::RemoteStation>();
  server->works.tcpPort = static_cast<uint16_t>(port);
  server->setup.WebSocket = '1';
  client->works.tcpPort = static_cast<uint16_t>(port);
  client->setup.WebSocket = '2';
  std::snprintf(client->works.serverAddr, sizeof client->works.serverAddr, "127.0.0.1");
  paintScene(server->screen);
  std::thread serverThread([&] { Wsocket(server->works); });
  std::thread clientThread([&] { Wclient(client->works); });
  for (int i = 0; i < 500 && !(server->works.wsConnected && client->works.wsConnected); ++i) plat::sleepMs(10);
  if (!server->works.wsConnected) {
    std::fprintf(stderr, "remote_screen: the pair did not connect\n");
    return 1;
  }
  plat::sleepMs(500);

  std::vector<double> latencies;
  ScreenStreamStats before = screenStreamStats();
  for (int i = 0; i < 100; ++i) {
    const int red = 40 + (i % 2) * 160;
    Clock::time_point t0;
    {
      DisplayLock lock(displayMutex);
      paintBlock(server->screen, red);
      fbRealize(&server->screen.fb);
      t0 = Clock::now();
    }
    while (std::abs(shownRed(client->screen) - red) > 30) {
      if (Clock::now() - t0 > std::chrono::seconds(5)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    plat::sleepMs(250);  // past the five-images-a-second limit, so every change is a fresh one
  }
  ScreenStreamStats after = screenStreamStats();
  server->works.running = 0;
  client->works.running = 0;
  serverThread.join();
  clientThread.join();

  // The reference: one direct encode and decode of the same screen.
  const FbInfo& fb = server->screen.fb;
  std::vector<uint8_t> jpeg(fb.memSize);
  const auto c0 = Clock::now();
  int size = static_cast<int>(jpeg.size());
  compressScreen(fb, fb.back, server->works.jpegQuality, jpeg.data(), size);
  const double encodeMs = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
  int w = 0, h = 0, comps = 0;
  const auto d0 = Clock::now();
  std::free(jpgd::decompress_jpeg_image_from_memory(jpeg.data(), size, &w, &h, &comps, 4));
  const double codecMs = encodeMs + std::chrono::duration<double, std::milli>(Clock::now() - d0).count();

  const double images = static_cast<double>(after.images - before.images);
  const double bytesPerImage = images ? (after.bytes - before.bytes) / images : 0;
  const double cpuMs = images ? (after.cpuNs - before.cpuNs) / images / 1e6 : 0;
  const double median = percentile(latencies, 0.5), p95 = percentile(latencies, 0.95);
  std::printf("remote_screen latency median: %.1f ms  (ratio %.2f vs JPEG encode+decode of one screen %.1f ms)\n",
              median, median / codecMs, codecMs);
  std::printf("remote_screen latency p95: %.1f ms  (ratio %.2f vs JPEG encode+decode of one screen %.1f ms)\n", p95,
              p95 / codecMs, codecMs);
  std::printf("remote_screen bytes per image: %.0f bytes  (ratio %.3f vs raw screen %u bytes)\n", bytesPerImage,
              bytesPerImage / fb.memSize, fb.memSize);
  std::printf("remote_screen server cpu per image: %.2f ms  (ratio %.2f vs one JPEG encode %.2f ms)\n", cpuMs,
              cpuMs / encodeMs, encodeMs);
  std::printf("remote_screen quality: %d, images sent: %.0f for %zu changes\n", server->works.jpegQuality.load(),
              images, latencies.size());
  return 0;
}

}  // namespace
}  // namespace varno

int main() { return varno::run(); }
