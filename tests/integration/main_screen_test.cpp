// The whole station under varno-sim: the simulated micro raises high SWR and
// an over-temperature; the wire shows the protection and the fan, the
// screenshot shows the error strip and the reset key.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/running_sim.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {


std::string rgbAt(const std::vector<uint8_t>& rgb, int x, int y) {
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * 800 + x) * 3];
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

TEST(MainScreen, HighSwrAndOverTemperatureReachTheWireAndTheScreen) {
  RunningSim station;
  // The simulated micro's control FIFO.
  const auto control = [&station](const std::string& line) {
    std::ofstream(station.root() + "/sim/amp") << line << "\n";
  };
  const std::string ampLog = station.root() + "/sim/amp.log";
  const std::string stationLog = station.root() + "/sim/varno.log";

  // High SWR from the first status reply on: nothing is listed before the
  // micro acknowledged the start-up list's "CPFFFF;".
  ASSERT_TRUE(waitForText(ampLog, "ST;"));
  control("highswr 1");
  ASSERT_TRUE(waitForText(ampLog, "CPFFFF;"));
  ASSERT_TRUE(waitForText(stationLog, "Add: N: 1 err:1\n"));

  // Over-temperature of PA1 (limit 60): protection and stand-by on the wire.
  const size_t hot = readFile(ampLog).size();
  control("temp 62 40");
  ASSERT_TRUE(waitForText(ampLog, "MP1;", hot));
  EXPECT_TRUE(waitForText(ampLog, "AT11;", hot));
  EXPECT_TRUE(waitForText(ampLog, "AB1;", hot));
  const std::string afterAlarm = readFile(ampLog).substr(hot);
  EXPECT_EQ(afterAlarm.find("AB0;", afterAlarm.find("AB1;")), std::string::npos) << afterAlarm;
  EXPECT_TRUE(waitForText(stationLog, "TEMP ALLARM"));

  // Cooled below the limit minus the hysteresis: the alarm ends, the amplifier stays
  // in stand-by behind the latched entry, the fan slows down.
  const size_t cool = readFile(ampLog).size();
  control("temp 40 38");
  EXPECT_TRUE(waitForText(ampLog, "AB1;", cool));
  EXPECT_TRUE(waitForText(stationLog, "END TEMPERATURE ERROR (2)"));
  EXPECT_TRUE(waitForText(ampLog, "FN1030;", cool));

  // Before the acknowledgement the station listed nothing.
  const std::string log = readFile(stationLog);
  EXPECT_LT(log.find("Add: N: 1 err:1"), log.size());
  EXPECT_EQ(log.find("Add: N: 2 err:1"), std::string::npos);

  // The strip: "HI SWR" (oldest, right-most, red), the latched end of the
  // alarm next to it (orange); button 6 is the reset key. The next frames
  // draw it: snap until they have.
  const auto stripShown = [](const std::vector<uint8_t>& rgb) {
    return rgb.size() == 800 * 480 * 3 && rgbAt(rgb, 790, 380) == "255,30,0" && rgbAt(rgb, 660, 380) == "250,150,0";
  };
  std::vector<uint8_t> rgb;
  const uint64_t end = plat::nowMs() + kHangGuardMs;
  for (int n = 0; plat::nowMs() < end && !stripShown(rgb); ++n) {
    const std::string shot = station.root() + "/shot" + std::to_string(n) + ".png";
    ASSERT_EQ(station.command("snap " + shot), "snap " + shot + " ok");
    uint32_t width = 0, height = 0;
    rgb = readRgb(shot, width, height);
    ASSERT_EQ(width, 800u);
  }
  EXPECT_EQ(station.command("key F12"), "key F12 ok");
  EXPECT_EQ(station.waitExit(), 0);
  EXPECT_EQ(rgbAt(rgb, 790, 380), "255,30,0");
  EXPECT_EQ(rgbAt(rgb, 660, 380), "250,150,0");
  EXPECT_NE(rgbAt(rgb, 300, 380), "255,30,0");  // no third box
  EXPECT_NE(rgbAt(rgb, 300, 380), "250,150,0");
}

}  // namespace
}  // namespace varno::test
