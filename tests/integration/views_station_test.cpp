// The information page and the update check of the running station under
// varno-sim: the page opened by holding button 6 on the simulated panel
// shows the transceiver's frequency, the network settings of the interfaces
// file and the versions; opening it brings the EXT IO link up; "my_tavo"
// scripted under the root drives the update check.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/running_sim.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "ui/text.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// A station root with bank 1 in the given work mode ("!Zol" follows the EXT IO
// transceiver, "!Gen" the amplifier) and what "my_tavo" prints.
std::string prepareRoot(const TempDir& dir, const char* bankHeader, const std::string& myTavo) {
  const std::string root = dir.path() + "/station";
  std::filesystem::create_directories(root + "/opt/set");
  std::filesystem::create_directories(root + "/sim/answers");
  writeFile(root + "/opt/set/antenna_b1.txt",
            std::string(bankHeader) + "\n40m 7000000 7300000 1 1 1 0 0.0\n20m 14000000 14350000 1 1 1 0 0.0\n");
  writeFile(root + "/sim/answers/my_tavo", myTavo);
  return root;
}

bool logHas(const RunningSim& station, const std::string& text) {
  return RunningSim::waitFor([&] { return station.log().find(text) != std::string::npos; });
}

// Whether the screenshot shows the text at (x, baseline) in white, font slot 8:
// the pixels that the text covers fully, and no other pure white, in its line.
::testing::AssertionResult showsLine(const std::vector<uint8_t>& rgb, int x, int baseline, const std::string& text) {
  MemoryScreen expected;
  putString(8, x, baseline, text.c_str(), 255, 255, 255, &expected.fb, 0, 0, 0, 0);
  for (int y = baseline - 15; y <= baseline + 3; ++y)
    for (int px = x; px < 800; ++px) {
      const uint8_t* shot = rgb.data() + (size_t(y) * 800 + px) * 3;
      const bool shotWhite = shot[0] == 255 && shot[1] == 255 && shot[2] == 255;
      const uint8_t* want = expected.at(px, y);
      const bool wantWhite = want[0] == 255 && want[1] == 255 && want[2] == 255;
      if (shotWhite != wantWhite)
        return ::testing::AssertionFailure() << "\"" << text << "\" differs at " << px << "," << y;
    }
  return ::testing::AssertionSuccess();
}

class ViewsStationTest : public ::testing::Test {
 protected:
  void SetUp() override { TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, 8); }
  void TearDown() override { TTFUnloadAll(); }
};

TEST_F(ViewsStationTest, InformationPageShowsTheTransceiverAndTheNetwork) {
  TempDir dir;
  RunningSim station(prepareRoot(dir, "!Zol", "00.064   001.002\nReady\n"));
  const std::string shot = station.root() + "/info.png";
  EXPECT_EQ(station.command("hold 6 1200"), "hold 6 1200 ok");  // the long press of VIEW opens the page
  // The transceiver streams its parameters every 50 ms: a few frames later the page shows them.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(station.command("snap " + shot), "snap " + shot + " ok");
  station.command("key F12");
  ASSERT_EQ(station.waitExit(), 0);

  uint32_t width = 0, height = 0;
  const std::vector<uint8_t> rgb = readRgb(shot, width, height);
  ASSERT_EQ(width, 800u);
  ASSERT_EQ(height, 480u);
  EXPECT_TRUE(showsLine(rgb, 180, 110, "SW ver. 00.064, FW ver. 1.02.03"));
  EXPECT_TRUE(showsLine(rgb, 180, 176, "7100000Hz(7100000)"));
  // The seeded interfaces file of the simulated Pi.
  EXPECT_TRUE(showsLine(rgb, 180, 264, "IP:192.168.1.50, NetMask:255.255.255.0 "));
  EXPECT_TRUE(showsLine(rgb, 180, 286, "Gateway:192.168.1.1, DNS:192.168.1.1 "));
  EXPECT_TRUE(showsLine(rgb, 180, 330, "EXT IO connected"));
}

TEST_F(ViewsStationTest, OpeningThePageBringsTheExtIoLinkUpAndTheUpdateCheckRuns) {
  // A package that needs a firmware the amplifier does not have.
  TempDir dir;
  RunningSim station(prepareRoot(dir, "!Gen", "00.065   009.009\nReady\n"));
  EXPECT_TRUE(logHas(station, "!!!update: 2 web:0.65  loc:0.64"));
  EXPECT_EQ(station.log().find("ZOLread start"), std::string::npos);  // work mode "Generic": no EXT IO
  EXPECT_EQ(station.command("hold 6 1200"), "hold 6 1200 ok");
  EXPECT_TRUE(logHas(station, "ZOLread start"));
  station.command("key F12");
  EXPECT_EQ(station.waitExit(), 0);
}

}  // namespace
}  // namespace varno::test
