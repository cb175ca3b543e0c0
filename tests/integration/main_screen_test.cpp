// The whole station under varno-sim: the simulated micro raises high SWR and
// an over-temperature; the wire shows the protection and the fan, the
// screenshot shows the error strip and the reset key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

constexpr uint64_t kWaitMs = 20000;  // hang guard only

size_t waitForText(const std::string& file, const std::string& text, size_t after = 0) {
  const uint64_t end = plat::nowMs() + kWaitMs;
  while (plat::nowMs() < end) {
    const size_t at = readFile(file).find(text, after);
    if (at != std::string::npos) return at;
    plat::sleepMs(20);
  }
  return std::string::npos;
}

void control(const std::string& fifo, const std::string& line) {
  int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << fifo;
  ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(fd);
}

std::string rgbAt(const std::vector<uint8_t>& rgb, int x, int y) {
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * 800 + x) * 3];
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

TEST(MainScreen, HighSwrAndOverTemperatureReachTheWireAndTheScreen) {
  TempDir root;
  const std::string amp = root.path() + "/sim/amp";
  const std::string ampLog = root.path() + "/sim/amp.log";
  const std::string stationLog = root.path() + "/sim/varno.log";
  const std::string shot = root.path() + "/shot.png";
  CommandResult result;
  std::thread station([&] {
    result = runCommand(std::string(VARNO_SIM_BINARY) + " --root " + root.path() + " --quick --seconds 8 --screenshot " +
                        shot);
  });

  // High SWR from the first status reply on: nothing is listed before the
  // micro acknowledged the start-up list's "CPFFFF;".
  ASSERT_NE(waitForText(ampLog, "ST;"), std::string::npos);
  control(amp, "highswr 1\n");
  const size_t ack = waitForText(ampLog, "CPFFFF;");
  ASSERT_NE(ack, std::string::npos);
  ASSERT_NE(waitForText(stationLog, "Add: N: 1 err:1\n"), std::string::npos);

  // Over-temperature of PA1 (limit 60): protection on the wire, the fan at full speed.
  const size_t hot = readFile(ampLog).size();
  control(amp, "temp 62 40\n");
  ASSERT_NE(waitForText(ampLog, "MP1;", hot), std::string::npos);
  EXPECT_NE(waitForText(ampLog, "AT11;", hot), std::string::npos);
  EXPECT_NE(waitForText(ampLog, "AB0;", hot), std::string::npos);
  EXPECT_NE(waitForText(stationLog, "TEMP ALLARM"), std::string::npos);

  // Cooled below the limit minus the hysteresis: the amplifier back in line, the fan slows down.
  const size_t cool = readFile(ampLog).size();
  control(amp, "temp 40 38\n");
  EXPECT_NE(waitForText(ampLog, "AB1;", cool), std::string::npos);
  EXPECT_NE(waitForText(stationLog, "END TEMPERATURE ERROR (2)"), std::string::npos);
  EXPECT_NE(waitForText(ampLog, "FN1030;", cool), std::string::npos);
  station.join();
  ASSERT_EQ(result.status, 0) << result.output;

  // Before the acknowledgement the station listed nothing.
  const std::string log = readFile(stationLog);
  EXPECT_LT(log.find("Add: N: 1 err:1"), log.size());
  EXPECT_EQ(log.find("Add: N: 2 err:1"), std::string::npos);

  // The strip: "HI SWR" (oldest, right-most, red), the latched end of the
  // alarm next to it (orange); button 6 is the reset key.
  uint32_t width = 0, height = 0;
  const std::vector<uint8_t> rgb = readRgb(shot, width, height);
  ASSERT_EQ(width, 800u);
  EXPECT_EQ(rgbAt(rgb, 790, 380), "255,30,0");
  EXPECT_EQ(rgbAt(rgb, 660, 380), "250,150,0");
  EXPECT_NE(rgbAt(rgb, 300, 380), "255,30,0");  // no third box
  EXPECT_NE(rgbAt(rgb, 300, 380), "250,150,0");
}

}  // namespace
}  // namespace varno::test
