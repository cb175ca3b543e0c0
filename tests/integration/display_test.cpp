// The whole station on the simulated screen: the pictures come from the
// seeded working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

TEST(Display, ScreenshotShowsTheMainScreenPicture) {
  TempDir root;
  const std::string shot = root.path() + "/shot.png";
  CommandResult r = runCommand(std::string(VARNO_SIM_BINARY) + " --root " + root.path() +
                               "/station --quick --seconds 3 --screenshot " + shot);
  ASSERT_EQ(r.status, 0) << r.output;

  uint32_t width = 0, height = 0, pictureWidth = 0, pictureHeight = 0;
  const std::vector<uint8_t> screen = readRgb(shot, width, height);
  const std::vector<uint8_t> picture =
      readRgb(std::string(VARNO_SOURCE_DIR) + "/assets/img1.png", pictureWidth, pictureHeight);
  ASSERT_EQ(width, 800u);
  ASSERT_EQ(height, 480u);
  ASSERT_EQ(pictureWidth, 800u);
  ASSERT_EQ(pictureHeight, 480u);
  // The meter picture where nothing is drawn over it (between the status bar
  // and the button strip, with no error and no key message), and the button
  // faces of the strip.
  const size_t row = 800 * 3;
  for (size_t y = 340; y < 410; ++y)
    EXPECT_TRUE(std::equal(screen.begin() + y * row, screen.begin() + (y + 1) * row, picture.begin() + y * row)) << y;
  const uint8_t* face = &screen[450 * row + 5 * 3];
  EXPECT_EQ(face[0], 40);
  EXPECT_EQ(face[1], 40);
  EXPECT_EQ(face[2], 40);
}

}  // namespace
}  // namespace varno::test
