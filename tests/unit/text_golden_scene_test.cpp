// A small scene of captions, lines and an arc, compared with the committed
// reference picture tests/data/ui/golden_scene.png. After a deliberate change
// of the drawing, run this test once with VARNO_UPDATE_GOLDEN=1 to rewrite the
// reference, and look at it before committing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "station/works.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "ui/png.h"
#include "ui/text.h"

namespace varno::test {
namespace {

// Both the drawn scene and the reference screen use this size, so the byte comparison below lines
// the two buffers up pixel for pixel.
constexpr uint32_t kWidth = 400;
constexpr uint32_t kHeight = 200;

// Later calls paint over earlier ones, so the order matters: the full background first, then the
// darker panel in rows 150 to 199 of columns 0 to 129, then the line at row 198 inside that panel,
// then the captions, and last the arc and lines on top.
void drawScene(FbInfo* fb) {
  // Fills every row across the full width, so no pixel keeps the screen's initial content and the
  // picture depends only on these calls.
  for (uint32_t y = 0; y < kHeight; ++y) DrawHorizontalLine(0, int(y), kWidth, 20, 24, 30, fb, 0);
  for (int y = 150; y < 200; ++y) DrawHorizontalLine(0, y, 130, 40, 40, 40, fb, 0);
  DrawHorizontalLine(2, 198, 127, 250, 150, 0, fb, 0);
  putString(0, 20, 175, "  MEM", 250, 150, 0, fb, 0, 0, 0, 0);
  putString(1, 30, 195, "BANK1", 250, 150, 0, fb, 0, 0, 0, 0);
  putString(4, 150, 40, "14.070MHz", 250, 150, 0, fb, 0, 0, 0, 0);
  putString(6, 5, 17, "2024-01-01 12:00:00", 255, 255, 255, fb, 0, 0, 0, 0);
  putString(7, 150, 80, "Selected \xC3\xA9", 255, 255, 255, fb, 0, 0, 0, 0);
  putString(8, 150, 110, "FORWARD 45.0W", 0, 200, 255, fb, 0, 0, 0, 0);
  // Right-aligns the text: the pen starts at 390 minus the measured width, so a width of 50 would
  // put it at 340. This only ends at 390 while getStringSpace agrees with the advance putString
  // uses.
  putString(11, 390 - getStringSpace(11, "-12.5"), 140, "-12.5", 255, 255, 255, fb, 0, 0, 0, 0);
  DrawArc(300, 190, 60, 30, 150, 200, 200, 200, fb, 0);
  // This line and the next run one column apart, giving a stroke two pixels wide.
  DrawLine(299, 190, 330, 140, 255, 0, 0, fb, 0);
  DrawLine(300, 190, 331, 140, 255, 0, 0, fb, 0);
  DrawLine(140, 150, 390, 150, 120, 120, 120, fb, 0);
}

// The scene is drawn with the fonts loaded. The test then either writes it out as the new
// reference or loads the committed picture into a second screen and counts the bytes that differ.
TEST(TextGoldenScene, MatchesTheReferencePicture) {
  SimStation station;  // the fonts under the station paths
  const struct {
    int slot;
    const char* file;
    int size;
  } fonts[] = {{0, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 24},
               {1, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 22},
               {4, "/opt/fonts/PTS75F_W.ttf", 24},
               {6, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14},
               {7, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 24},
               {8, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20},
               {11, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 21}};
  // Each face goes into the slot drawScene uses at the pixel size listed. A slot left unloaded
  // would draw nothing, and the reference would no longer match.
  for (const auto& f : fonts) TTFLoad(f.file, f.size, f.slot);
  MemoryScreen scene(kWidth, kHeight);
  drawScene(&scene.fb);
  // The pixels are already in the scene's buffer, so the slots can be freed before the comparison
  // and later tests start with none loaded.
  TTFUnloadAll();

  const std::string dir = std::string(VARNO_SOURCE_DIR) + "/tests/data/ui";
  // getenv only checks that the variable exists, so any value, even an empty one or 0, rewrites
  // the reference.
  if (std::getenv("VARNO_UPDATE_GOLDEN")) {
    std::vector<std::vector<uint8_t>> rows(kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint8_t* p = scene.at(x, y);
        // The screen's bytes come in B, G, R order. They are swapped to R, G, B for the PNG rows,
        // and alpha is always written as 255.
        rows[y].insert(rows[y].end(), {p[2], p[1], p[0], 255});
      }
    ASSERT_TRUE(writeTestPng(dir + "/golden_scene.png", kWidth, kHeight, PNG_COLOR_TYPE_RGB_ALPHA, 8, rows));
    // Skipping ends the test here, so a freshly written file is never compared with itself.
    GTEST_SKIP() << "reference rewritten";
  }

  MemoryScreen reference(kWidth, kHeight);
  auto works = std::make_unique<Works>();
  works->fb = &reference.fb;
  const auto previous = std::filesystem::current_path();
  // getPng is given only the bare name in bgImage, so the working directory is moved to the data
  // directory for the load and restored right after.
  std::filesystem::current_path(dir);
  std::snprintf(works->bgImage, sizeof works->bgImage, "golden_scene");
  getPng(*works, 1);
  std::filesystem::current_path(previous);

  size_t differing = 0;
  // The drawn scene lands in back and the loaded picture in background. Every byte counts, the
  // fourth byte of each pixel included, and both screens have the same size, so one bound covers
  // both.
  for (size_t i = 0; i < scene.back.size(); ++i) differing += scene.back[i] != reference.background[i];
  EXPECT_EQ(differing, 0u) << "bytes differ from tests/data/ui/golden_scene.png";
}

}  // namespace
}  // namespace varno::test
