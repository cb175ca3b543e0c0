// Text: loading faces into slots, measuring, drawing and the glyph cache.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <string>
#include <vector>

#include "platform/log.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "ui/text.h"

namespace varno::test {
namespace {

using plat::LogCapture;
using plat::LogLevel;

const char* const kOblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";

// The slots as start-up loads them (slot 3 stays empty).
struct SlotFont {
  int slot;
  const char* file;
  int size;
};
const SlotFont kStationSlots[] = {{0, kDejaVuSansBold, 24},   {1, kDejaVuSans, 22},  {2, "/opt/fonts/PTS55F_W.ttf", 22},
                                  {4, "/opt/fonts/PTS75F_W.ttf", 24}, {5, kDejaVuSans, 8},  {6, kDejaVuSans, 14},
                                  {7, kOblique, 24}, {8, kDejaVuSans, 20},  {9, kDejaVuSans, 30}, {10, kDejaVuSans, 18},
                                  {11, kDejaVuSansBold, 21}};

// The left offset FreeType gives a character's bitmap at a pixel size.
int leftBearing(const char* file, int size, char c) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  int left = -1;
  if (FT_Init_FreeType(&lib) == 0 && FT_New_Face(lib, file, 0, &face) == 0 &&
      FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) == 0 &&
      FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER) == 0)
    left = face->glyph->bitmap_left;
  if (face) FT_Done_Face(face);
  if (lib) FT_Done_FreeType(lib);
  return left;
}

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const SlotFont& f : kStationSlots) TTFLoad(f.file, f.size, f.slot);
  }
  void TearDown() override {
    setGlyphCache(true);
    TTFUnloadAll();
  }

  // Bounds of the pixels that hold ink.
  struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  };
  static Box ink(MemoryScreen& s) {
    Box b;
    for (uint32_t y = 0; y < s.fb.height; ++y)
      for (uint32_t x = 0; x < s.fb.width; ++x)
        if (s.at(x, y)[0]) {
          b = {std::min(b.x0, int(x)), std::min(b.y0, int(y)), std::max(b.x1, int(x)), std::max(b.y1, int(y))};
        }
    return b;
  }

  // Byte offset of the first difference, -1 when equal.
  static long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const auto d = std::mismatch(a.begin(), a.end(), b.begin());
    return d.first == a.end() ? -1 : d.first - a.begin();
  }

  SimStation station_;  // the fonts under the station paths
};

TEST_F(TextTest, LoadLogsAndFailedSlotsStayEmpty) {
  LogCapture log;
  TTFLoad(kDejaVuSans, 20, 12);
  EXPECT_TRUE(log.contains("Iinitializing FreeType", LogLevel::Info));
  EXPECT_TRUE(log.contains(std::string("Loading face: filename=") + kDejaVuSans, LogLevel::Info));
  EXPECT_TRUE(log.contains("Face loaded", LogLevel::Info));
  EXPECT_TRUE(log.contains("Pixel size sat", LogLevel::Info));
  EXPECT_GT(getStringSpace(12, "A"), 0);

  log.clear();
  TTFLoad("/opt/fonts/none.ttf", 20, 12);
  EXPECT_TRUE(log.contains("FreeType: file error", LogLevel::Err));
  writeFile(station_.host("/opt/fonts/text.ttf"), "not a font at all, just some text\n");
  TTFLoad("/opt/fonts/text.ttf", 20, 13);
  EXPECT_TRUE(log.contains("FreeType: file format not supported", LogLevel::Err));
  TTFLoad(kDejaVuSans, 20, kFontSlots);
  EXPECT_TRUE(log.contains("no font slot 20", LogLevel::Err));

  // Failed and never loaded slots draw and measure nothing.
  MemoryScreen s;
  for (int slot : {3, 12, 13, -1, kFontSlots}) {
    putString(slot, 100, 100, "Text", 255, 255, 255, &s.fb, 0, 0, 0, 0);
    EXPECT_EQ(getStringSpace(slot, "Text"), 0) << slot;
  }
  EXPECT_EQ(ink(s).x1, -1);
}

TEST_F(TextTest, MeasuresTheAdvances) {
  EXPECT_EQ(getStringSpace(8, ""), 0);
  const int a = getStringSpace(8, "A");
  const int b = getStringSpace(8, "B");
  EXPECT_GT(a, 5);
  EXPECT_EQ(getStringSpace(8, "AB"), a + b);
  EXPECT_GT(getStringSpace(9, "A"), a);  // a larger size
  // An invalid sequence is measured as the font's missing glyph.
  EXPECT_EQ(getStringSpace(8, "\xC3"), getStringSpace(8, "\xFF"));
  EXPECT_GT(getStringSpace(8, "\xFF"), 0);
}

TEST_F(TextTest, GlyphsSitOnTheBaselineFromThePen) {
  MemoryScreen dot;
  putString(8, 100, 100, ".", 255, 255, 255, &dot.fb, 0, 0, 0, 0);
  const auto d = ink(dot);
  EXPECT_EQ(d.y1, 100);  // no descent: the bottom row is the baseline
  // The bitmap starts at the pen: its left bearing is not applied. The dot's
  // bearing is not 0, so applying it would move the ink.
  EXPECT_GT(leftBearing(kDejaVuSans, 20, '.'), 0);
  EXPECT_EQ(d.x0, 100);

  MemoryScreen g;
  putString(8, 100, 100, "g", 255, 255, 255, &g.fb, 0, 0, 0, 0);
  EXPECT_GT(ink(g).y1, 102);  // the descender hangs below

  MemoryScreen two;
  putString(8, 100, 100, "..", 255, 255, 255, &two.fb, 0, 0, 0, 0);
  EXPECT_EQ(ink(two).x1 - d.x1, getStringSpace(8, "."));
}

TEST_F(TextTest, BlendsWithAndOfCoverageAndColour) {
  struct Case {
    uint8_t coverage;
    std::vector<uint8_t> before;
    int r, g, b;
    std::vector<uint8_t> after;  // B, G, R, 0
  } cases[] = {
      {128, {0, 0, 0, 0}, 250, 150, 0, {0, 128, 128, 0}},
      {255, {9, 9, 9, 7}, 250, 150, 0, {0, 150, 250, 0}},
      {0, {9, 8, 7, 7}, 250, 150, 0, {9, 8, 7, 0}},
      {127, {0, 0, 0, 0}, 250, 150, 0, {0, 22, 122, 0}},  // AND, not a product
      {100, {255, 255, 255, 0}, 0, 0, 0, {155, 155, 155, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pixel = c.before;
    blendCoverage(pixel.data(), c.coverage, c.r, c.g, c.b);
    EXPECT_EQ(pixel, c.after) << "coverage " << int(c.coverage);
  }
}

TEST_F(TextTest, DrawsOnlyOnTheScreen) {
  // Past the right edge nothing wraps onto the next rows.
  MemoryScreen s;
  putString(9, 780, 200, "WWWW", 255, 255, 255, &s.fb, 0, 0, 0, 0);
  const auto b = ink(s);
  EXPECT_GE(b.x0, 780);
  EXPECT_LE(b.x1, 799);
  // Over the top and bottom edges and left of the screen: clipped, no crash.
  MemoryScreen t;
  putString(9, -10, 5, "Wg", 255, 255, 255, &t.fb, 0, 0, 0, 0);
  putString(9, 10, 490, "Wg", 255, 255, 255, &t.fb, 0, 0, 0, 0);
  putString(9, 10, 1 << 25, "W", 255, 255, 255, &t.fb, 0, 0, 0, 0);
  EXPECT_GE(ink(t).x0, 0);
  // Text needs 4-byte pixels; a 16-bit screen is left alone.
  MemoryScreen sixteen(64, 64, 2);
  putString(8, 10, 40, "W", 255, 255, 255, &sixteen.fb, 0, 0, 0, 0);
  EXPECT_EQ(sixteen.back, sixteen.screen);
}

TEST_F(TextTest, CacheGivesTheSameBytesAsFreeType) {
  const char* const texts[] = {"FORWARD 14.070MHz", "\xC3\x80\xC3\xA9\xE2\x82\xAC \xCE\xA9 \xC2\xB0\x43",
                               "bad\xE2\x82 \xFF end", "  MEM  BANK 1"};
  struct Mode {
    int direction, rotate, mirror, toBackground;
  } modes[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}};
  for (const SlotFont& f : kStationSlots) {
    for (const Mode& m : modes) {
      MemoryScreen uncached(800, 480, 4, 0x40), cold(800, 480, 4, 0x40), warm(800, 480, 4, 0x40);
      auto draw = [&](MemoryScreen& s) {
        int y = 60;
        for (const char* text : texts) {
          putString(f.slot, 400, y, text, 250, 150, 0, &s.fb, m.direction, m.rotate, m.mirror, m.toBackground);
          y += 90;
        }
      };
      // Each screen gets every string twice: FreeType twice, a fresh cache
      // then FreeType, and the cache twice.
      setGlyphCache(false);
      draw(uncached);
      draw(uncached);
      setGlyphCache(true);
      draw(cold);
      draw(warm);
      draw(warm);
      setGlyphCache(false);
      draw(cold);
      setGlyphCache(true);
      const std::string where = "slot " + std::to_string(f.slot) + " mode " + std::to_string(&m - modes);
      EXPECT_EQ(firstDifference(uncached.back, warm.back), -1) << where;
      EXPECT_EQ(firstDifference(uncached.background, warm.background), -1) << where;
      EXPECT_EQ(firstDifference(cold.back, warm.back), -1) << where;
      EXPECT_NE(m.toBackground ? warm.background : warm.back, warm.screen) << where;
    }
    for (const char* text : texts) {
      setGlyphCache(false);
      const int freeType = getStringSpace(f.slot, text);
      setGlyphCache(true);
      EXPECT_EQ(getStringSpace(f.slot, text), freeType) << "slot " << f.slot << " " << text;
    }
  }
}

TEST_F(TextTest, OtherModesTurnAndMirror) {
  MemoryScreen plain, backwards, turned, flipped;
  putString(8, 400, 200, "FORWARD", 255, 255, 255, &plain.fb, 0, 0, 0, 0);
  putString(8, 400, 200, "FORWARD", 255, 255, 255, &backwards.fb, 1, 0, 0, 0);
  putString(8, 400, 200, "FORWARD", 255, 255, 255, &turned.fb, 0, 1, 0, 0);
  putString(8, 400, 200, "FORWARD", 255, 255, 255, &flipped.fb, 0, 0, -1, 0);
  const auto p = ink(plain), b = ink(backwards), t = ink(turned), f = ink(flipped);
  EXPECT_GE(p.x0, 400);
  EXPECT_LE(b.x1, 400);                  // runs leftwards from the pen
  EXPECT_GT(t.y1 - t.y0, t.x1 - t.x0);   // runs down the screen
  EXPECT_EQ(f.y1 - f.y0, p.y1 - p.y0);   // same rows, upside down
  EXPECT_NE(flipped.back, plain.back);
}

}  // namespace
}  // namespace varno::test
