// Meter page 4 drawn from the line that the EXT IO worker received from the
// simulated ZOL transceiver over a pseudo-terminal: every station of the line
// stands at its place and height on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "radio/serial.h"
#include "station/works.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/spectrum_area.h"
#include "tests/support/test_support.h"
#include "ui/spectrum.h"
#include "ui/text.h"

namespace varno::test {
namespace {


TEST(SpectrumPage, PageFourShowsTheTransceiversStations) {
  SimStation station;
  Works& w = station.works();
  ASSERT_NE(station.sim().extio(), nullptr);
  PlotBuffers plots{};
  w.plotBufs = &plots;
  w.modeWorkIdx = 1;
  w.setup->EnableExtIO = '1';
  std::thread worker([&w] { Serial(w); });

  // A few spectrum frames.
  std::vector<float> line(854);
  const uint64_t until = plat::nowMs() + 20000;
  while (plat::nowMs() < until) {
    {
      std::lock_guard<std::mutex> lock(*w.trxMutex);
      std::memcpy(line.data(), plots.plot2, line.size() * sizeof(float));
    }
    if (*std::max_element(line.begin(), line.end()) < 0) break;
    plat::sleepMs(20);
  }
  plat::sleepMs(500);
  w.setup->EnableExtIO = '0';
  worker.join();
  std::memcpy(line.data(), plots.plot2, line.size() * sizeof(float));
  ASSERT_LT(*std::max_element(line.begin(), line.end()), 0) << "no spectrum line arrived";

  TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 6);
  TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, 8);
  MemoryScreen screen;
  w.fb = &screen.fb;
  w.meterPage = 4;
  w.refLevelPlot = -40;  // -140 .. -40 dBm: the transceiver's noise and its stations
  w.refPosPlot = 10;
  w.pointDivPlot = 10;
  w.offsetPlot = 0;
  InitGrid(w);
  setSpectrumPage(w, 4);
  DrawGrid(w);
  TTFUnloadAll();

  auto traceTop = [&](int x) {
    for (int y = kTop; y <= kBottom; ++y) {
      const uint8_t* p = screen.at(x, y);
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) return y;
    }
    return 1 << 20;  // no trace in this column
  };
  std::vector<float> sorted = line;
  std::sort(sorted.begin(), sorted.end());
  const float noise = sorted[sorted.size() / 2];
  int stations = 0;
  for (int i = 1; i + 1 < 854; ++i) {
    if (line[i] < noise + 15 || line[i] < line[i - 1] || line[i] < line[i + 1]) continue;
    ++stations;
    const int x = kLeft + i * (kRight - kLeft) / 854;
    const int expected = static_cast<int>(kBottom - (line[i] + 140) / 100 * (kBottom - kTop));
    const int got = std::min({traceTop(x - 1), traceTop(x), traceTop(x + 1)});
    EXPECT_NEAR(got, expected, 2) << "station at point " << i << ", " << line[i] << " dBm";
  }
  EXPECT_GE(stations, 3);
}

}  // namespace
}  // namespace varno::test
