// Screen pictures: what getPng accepts, where the pixels go, and every refusal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "station/works.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "ui/png.h"

namespace varno::test {
namespace {

using plat::LogCapture;
using plat::LogLevel;

// Pictures are read from the working directory: each test runs in its own.
class PngTest : public ::testing::Test {
 protected:
  // Pictures are looked up in the working directory, so each test moves into its own temporary
  // directory here and TearDown moves back; the memory screen's framebuffer is handed to the Works
  // record before any load.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    works_->fb = &screen_.fb;
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  // Copies the name into bgImage without its .png ending, cut to the buffer's size, then calls
  // getPng; toBackground 1 targets the background buffer, and 0 targets the back buffer and the
  // screen.
  void load(const char* name, int toBackground = 1) {
    std::snprintf(works_->bgImage, sizeof works_->bgImage, "%s", name);
    getPng(*works_, toBackground);
  }
  // Returns the address of pixel (x, y) in the background buffer. A row is 800 pixels of 4 bytes,
  // which is 3200 bytes, so pixel (799, 479) starts at byte 479 * 3200 + 3196.
  uint8_t* background(uint32_t x, uint32_t y) { return screen_.background.data() + y * 3200 + x * 4; }

  TempDir dir_;
  std::filesystem::path previous_;
  std::unique_ptr<Works> works_ = std::make_unique<Works>();
  // The screen is 800 by 480 pixels of 4 bytes, and every buffer starts filled with 0x5A, which
  // marks the bytes a picture did not reach.
  MemoryScreen screen_{800, 480, 4, 0x5A};
  LogCapture log_;
};

TEST_F(PngTest, FullScreenPictureGoesToTheBackgroundAsBgr0) {
  std::vector<uint8_t> row;
  // Pixel x has red x (kept modulo 256), green 20, blue 30 and full opacity, except pixel 1, which
  // is fully transparent.
  for (int x = 0; x < 800; ++x) row.insert(row.end(), {uint8_t(x), 20, 30, uint8_t(x == 1 ? 0 : 255)});
  std::vector<std::vector<uint8_t>> rows(480, row);
  rows[479][0] = 99;
  ASSERT_TRUE(writeTestPng("full.png", 800, 480, PNG_COLOR_TYPE_RGB_ALPHA, 8, rows));
  const std::vector<uint8_t> backBefore = screen_.back;
  load("full");
  EXPECT_FALSE(log_.contains("full", LogLevel::Err));
  EXPECT_EQ(std::vector<uint8_t>(background(0, 0), background(0, 0) + 4), (std::vector<uint8_t>{30, 20, 0, 0}));
  // A fully transparent pixel keeps its colour: alpha is not used.
  EXPECT_EQ(std::vector<uint8_t>(background(1, 0), background(1, 0) + 4), (std::vector<uint8_t>{30, 20, 1, 0}));
  EXPECT_EQ(background(0, 479)[2], 99);
  // The red of pixel 799 is 799 modulo 256, which is 31.
  EXPECT_EQ(background(799, 479)[2], uint8_t(799));
  EXPECT_EQ(screen_.back, backBefore);  // shown only by fbSetBack and fbRealize
}

TEST_F(PngTest, SmallPictureCoversItsOwnRectangle) {
  ASSERT_TRUE(writeRgbaPng("small.png", 10, 5, 200, 100, 50));
  load("small");
  // The 10 by 5 picture fills only x 0 to 9 and y 0 to 4, so the pixels just right of it and just
  // below it keep the fill.
  EXPECT_EQ(background(9, 4)[2], 200);
  EXPECT_EQ(background(10, 4)[2], 0x5A);
  EXPECT_EQ(background(9, 5)[2], 0x5A);

  // With toBackground 0 the picture goes into the back buffer and is shown.
  load("small", 0);
  EXPECT_EQ(screen_.back[2], 200);
  EXPECT_EQ(screen_.screen[2], 200);
}

TEST_F(PngTest, RefusalsAreLoggedAndLeaveTheBuffersAlone) {
  // Builds rows of width * bytesPerPixel samples, all 0x01; a 16-bit RGBA picture needs 8 bytes a
  // pixel.
  auto samples = [](uint32_t width, uint32_t height, size_t bytesPerPixel) {
    return std::vector<std::vector<uint8_t>>(height, std::vector<uint8_t>(width * bytesPerPixel, 0x01));
  };
  ASSERT_TRUE(writeRgbaPng("wide.png", 801, 480, 1, 2, 3));
  ASSERT_TRUE(writeRgbaPng("high.png", 800, 481, 1, 2, 3));
  ASSERT_TRUE(writeTestPng("rgb.png", 8, 8, PNG_COLOR_TYPE_RGB, 8, samples(8, 8, 3)));
  ASSERT_TRUE(writeTestPng("palette.png", 8, 8, PNG_COLOR_TYPE_PALETTE, 8, samples(8, 8, 1)));
  ASSERT_TRUE(writeTestPng("deep.png", 8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 16, samples(8, 8, 8)));
  ASSERT_TRUE(writeTestPng("grey.png", 8, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 8, samples(8, 8, 2)));
  writeFile("text.png", "this is not a picture at all");
  writeFile("short.png", "\x89PNG");
  ASSERT_TRUE(writeRgbaPng("good.png", 64, 64, 9, 9, 9));
  const std::string good = readFile("good.png");
  writeFile("truncated.png", good.substr(0, good.size() / 2));
  std::string badHeader = good;
  // Byte 29 is the first CRC byte of IHDR: it follows 8 signature bytes, then 4 length bytes, 4
  // type bytes and 13 data bytes.
  badHeader[29] ^= 0x40;  // IHDR's CRC no longer matches
  writeFile("badheader.png", badHeader);
  std::string badData = good;
  badData[good.find("IDAT") + 10] ^= 0x55;  // compressed rows damaged
  writeFile("baddata.png", badData);

  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"missing", "missing.png image could not be opened"},
      {"text", "text.png image is not a PNG file"},
      {"short", "short.png image is not a PNG file"},
      {"wide", "wide.png image has 801 cols not 800"},
      {"high", "high.png image has 481 rows not 480"},
      {"rgb", "rgb.png image has 8 pixels not 4 or color_type is 2 not 6"},
      {"palette", "palette.png image has 8 pixels not 4 or color_type is 3 not 6"},
      {"deep", "deep.png image has 16 pixels not 4 or color_type is 6 not 6"},
      {"grey", "grey.png image has 8 pixels not 4 or color_type is 4 not 6"},
      {"badheader", "badheader.png error during init_io"},
      {"truncated", "truncated.png error during reading image"},
      {"baddata", "baddata.png error during reading image"},
  };
  // One snapshot serves all three buffers, because they all start with the same fill.
  const std::vector<uint8_t> before = screen_.screen;
  for (const Case& c : cases) {
    log_.clear();
    load(c.name, 0);
    EXPECT_TRUE(log_.contains(c.message, LogLevel::Err)) << c.name;
    EXPECT_EQ(screen_.background, before) << c.name;
    EXPECT_EQ(screen_.back, before) << c.name;
    EXPECT_EQ(screen_.screen, before) << c.name;
  }
}

TEST_F(PngTest, SixteenBitScreenTakesNoPictures) {
  MemoryScreen sixteen(800, 480, 2, 0x5A);
  works_->fb = &sixteen.fb;
  ASSERT_TRUE(writeRgbaPng("good.png", 8, 8, 1, 2, 3));
  load("good");
  // The expected figure in the message follows the screen's bytes per pixel, which is 2 here, so
  // even an 8-bit RGBA picture is refused.
  EXPECT_TRUE(log_.contains("good.png image has 8 pixels not 2 or color_type is 6 not 6", LogLevel::Err));
  EXPECT_EQ(sixteen.background, sixteen.screen);
}

}  // namespace
}  // namespace varno::test
