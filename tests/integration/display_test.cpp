// The whole station on the simulated screen: the pictures come from the
// seeded working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/running_sim.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

constexpr uint64_t kMainScreenWaitMs = 60000;  // hang guard only: a loaded machine starts slowly

// The meter picture where nothing is drawn over it (between the status bar
// and the button strip, with no error and no key message), and the button
// faces of the strip.
bool showsMainScreen(const std::vector<uint8_t>& screen, const std::vector<uint8_t>& picture) {
  const size_t row = 800 * 3;
  if (screen.size() != picture.size()) return false;
  for (size_t y = 340; y < 410; ++y)
    if (!std::equal(screen.begin() + y * row, screen.begin() + (y + 1) * row, picture.begin() + y * row)) return false;
  const uint8_t* face = &screen[450 * row + 5 * 3];
  return face[0] == 40 && face[1] == 40 && face[2] == 40;
}

TEST(Display, ScreenshotShowsTheMainScreenPicture) {
  uint32_t width = 0, height = 0;
  const std::vector<uint8_t> picture = readRgb(std::string(VARNO_SOURCE_DIR) + "/assets/img1.png", width, height);
  ASSERT_EQ(width, 800u);
  ASSERT_EQ(height, 480u);

  // The supervisor's first frames put the main screen up, however long the
  // start-up took: snap until a snapshot shows it.
  RunningSim station;
  ASSERT_TRUE(RunningSim::waitFor(
      [&] { return station.log().find("Timer thread started") != std::string::npos; }, kMainScreenWaitMs));
  std::vector<uint8_t> screen;
  const uint64_t end = plat::nowMs() + kMainScreenWaitMs;
  for (int n = 0; plat::nowMs() < end && !showsMainScreen(screen, picture); ++n) {
    const std::string shot = station.root() + "/shot" + std::to_string(n) + ".png";
    ASSERT_EQ(station.command("snap " + shot), "snap " + shot + " ok");
    screen = readRgb(shot, width, height);
    ASSERT_EQ(width, 800u);
    ASSERT_EQ(height, 480u);
  }
  EXPECT_TRUE(showsMainScreen(screen, picture));
  EXPECT_EQ(station.command("key F12"), "key F12 ok");
  EXPECT_EQ(station.waitExit(), 0);
}

}  // namespace
}  // namespace varno::test
