// Meter page 4 of the running station under varno-sim: presses of button 6
// from the main screen's page 1, then a screenshot. The grid is
// there and the trace shows the simulated transceiver's stations standing
// well above the bottom of the scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "tests/support/screen_fixture.h"
#include "tests/support/spectrum_area.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

// The grid of page 4: 70..758 across, rows 60..230 for the scale's
// 0 .. -100 dBm (the default reference level 0 at the top line, 10 dB per
// division), 1.7 rows per dB.

bool waitFor(const std::string& file, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (std::filesystem::exists(file) && std::filesystem::file_size(file) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(SpectrumPageSim, PageFourShowsTheSimulatedTransceiversStations) {
  TempDir dir;
  const std::string root = dir.path() + "/station";
  const std::string shot = dir.path() + "/page4.png";
  const std::string fifo = root + "/sim/panel";
  // The first bank in work mode ZURZOL, so the frequency and the spectrum
  // come from the simulated transceiver over the EXT IO link.
  std::filesystem::create_directories(root + "/opt/set");
  writeFile(root + "/opt/set/antenna_b1.txt",
            "!Zol\n"
            "40m 7000000 7300000 1 1 1 0 0.0\n20m 14000000 14350000 1 1 1 0 0.0\n"
            "15m 21000000 21450000 1 1 1 0 0.0\n10m 28000000 29700000 1 1 1 0 0.0\n");
  auto station = std::async(std::launch::async, [&] {
    return runCommand(std::string(VARNO_SIM_BINARY) + " --root " + root + " --quick --seconds 30");
  });
  ASSERT_TRUE(waitFor(root + "/sim/varno.log", 10));
  for (int i = 0; i < 200 && !std::filesystem::is_fifo(fifo); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::is_fifo(fifo));
  // The main screen is up once the start-up has called back.
  for (int i = 0; i < 200 && readFile(root + "/sim/varno.log").find("station started") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The page the station last turned to (it logs each turn; 1 before any).
  auto lastPage = [&] {
    const std::string log = readFile(root + "/sim/varno.log");
    const size_t at = log.rfind("type to ");
    return at == std::string::npos ? 1 : std::atoi(log.c_str() + at + 8);
  };
  {
    std::ofstream panel(fifo);
    // Pages 2, 3, then 4, each press taken by the station (it logs the page it
    // turned to) before the next one goes. A machine loaded enough to stall the
    // simulated contact's bounce can make one press turn two pages: the presses
    // go on round the pages until page 4 is shown and stays for a few spectrum
    // frames.
    for (int press = 0; press < 10; ++press) {
      if (lastPage() == 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (lastPage() == 4) break;
      }
      const size_t before = readFile(root + "/sim/varno.log").size();
      panel << "press 6\n" << std::flush;
      bool taken = false;
      for (int i = 0; i < 200 && !taken; ++i) {
        taken = readFile(root + "/sim/varno.log").find("type to ", before) != std::string::npos;
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_TRUE(taken) << "press " << press + 1 << " turned no page";
    }
    ASSERT_EQ(lastPage(), 4);
    panel << "snap " << shot << "\n" << "key F12\n" << std::flush;
  }
  const CommandResult run = station.get();
  ASSERT_EQ(run.status, 0) << run.output;
  uint32_t width = 0, height = 0;
  const std::vector<uint8_t> rgb = readRgb(shot, width, height);
  ASSERT_EQ(width, 800u);
  ASSERT_EQ(height, 480u);
  auto px = [&](int x, int y) { return rgb.data() + (size_t(y) * width + x) * 3; };
  auto isGrid = [&](int x, int y) { const uint8_t* p = px(x, y); return p[0] == 120 && p[1] == 120 && p[2] == 120; };
  auto isTrace = [&](int x, int y) { const uint8_t* p = px(x, y); return p[0] == 255 && p[1] == 255 && p[2] == 255; };

  // The grid of page 4: 17 vertical lines 43 pixels apart.
  for (int i = 0; i <= 16; ++i) EXPECT_TRUE(isGrid(kLeft + 43 * i, kTop + 8) || isTrace(kLeft + 43 * i, kTop + 8)) << i;

  // The trace: the highest point of every column, and the noise level as the
  // most common of them.
  std::vector<int> top;
  for (int x = kLeft; x < kRight; ++x) {
    int y = kTop;
    while (y <= kBottom && !isTrace(x, y)) ++y;
    ASSERT_LE(y, kBottom) << "no trace in column " << x;
    top.push_back(y);
  }
  std::vector<int> sorted = top;
  std::sort(sorted.begin(), sorted.end());
  const int noiseRow = sorted[sorted.size() * 3 / 4];
  // Stations: separate runs of columns at least 15 dB (25 rows) above the noise.
  int stations = 0;
  bool inStation = false;
  for (int y : top) {
    const bool high = y + 25 < noiseRow;
    if (high && !inStation) ++stations;
    inStation = high;
  }
  EXPECT_GE(stations, 2) << "noise at row " << noiseRow;
}

}  // namespace
}  // namespace varno::test
