// The spectrum pages drawn from a given line into a memory screen: grid,
// scales, trace, clamping, the central half on page 5, and the caption.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "station/station_fields.h"
#include "station/works.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "ui/spectrum.h"
#include "ui/text.h"

namespace varno::test {
namespace {


// The grid as the panel shows it: 70..758 across, 60..230 down.
constexpr int kLeft = 70, kRight = 758, kTop = 60, kBottom = 230;

// Fixture drawing into a memory screen; the third TTFLoad argument is the slot number putString
// later takes (6 and 8 in the label test).
class SpectrumPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TTFLoad(kDejaVuSansBold, 24, 4);
    TTFLoad(kDejaVuSans, 14, 6);
    TTFLoad(kDejaVuSans, 20, 8);
    // Works points at buffers and a mutex the fixture owns; page 4, a 160000 Hz span at 14.07 MHz,
    // and a scale from 0 dBm down at 10 dB per division.
    works.fb = &screen.fb;
    works.plotBufs = &plot;
    works.trxMutex = &trxMutex;
    works.meterPage = 4;
    works.spanHz = 160000;
    works.freq = 14070000;
    works.refLevelPlot = 0;
    works.refPosPlot = 10;
    works.pointDivPlot = 10;
    // InitGrid runs after the scale fields are set and before the first line is loaded; every test
    // starts from a flat -50 dBm line of 854 points.
    InitGrid(works);
    setLine(std::vector<float>(854, -50.0f));
  }
  void TearDown() override { TTFUnloadAll(); }

  void setLine(const std::vector<float>& dbm) {
    // plot2 is zeroed first, so points past the given vector read 0 dBm; the vector must fit in
    // plot2.
    std::memset(plot.plot2, 0, sizeof plot.plot2);
    std::memcpy(plot.plot2, dbm.data(), dbm.size() * sizeof(float));
  }
  void page(int meterPage) {
    works.meterPage = meterPage;
    setSpectrumPage(works, meterPage);
  }

  // Only the first three bytes are compared; a fourth byte per pixel is ignored.
  static bool isWhite(const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }
  // Rows holding white (trace) pixels, and their columns.
  struct Ink {
    // Impossible starting bounds, so the first white pixel sets all four; x1 stays -1 when nothing
    // white is drawn.
    int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
  };
  Ink whiteInk() {
    Ink ink;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 800; ++x)
        if (isWhite(screen.at(x, y))) ink = {std::min(ink.x0, x), std::max(ink.x1, x), std::min(ink.y0, y), std::max(ink.y1, y)};
    return ink;
  }
  // Lowest white row in column x (the highest level drawn there), -1 if none.
  int topWhiteRow(int x) {
    for (int y = 0; y < 480; ++y)
      if (isWhite(screen.at(x, y))) return y;
    return -1;
  }

  MemoryScreen screen;
  PlotBuffers plot{};
  std::mutex trxMutex;
  Works works;
};

// top = refLevel + (10 - refPos) * pointDiv and bottom = top - 10 * pointDiv; for -20, 5, 2: top =
// -20 + 10 = -10, bottom = -30.
TEST(SpectrumScale, LevelsOfTheBottomAndTopLines) {
  struct Case {
    int refLevel, refPos, pointDiv;
    LevelRange expected;
  };
  const Case cases[] = {
      {0, 10, 10, {-100, 0}},   // reference at the top line
      {-50, 0, 5, {-50, 0}},    // reference at the bottom line
      {-20, 5, 2, {-30, -10}},  // reference in the middle
      {100, 10, 20, {-100, 100}},
  };
  for (const Case& c : cases) {
    const LevelRange r = plotLevelRange(c.refLevel, c.refPos, c.pointDiv);
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.refLevel << " " << c.refPos << " " << c.pointDiv;
    EXPECT_EQ(r.top, c.expected.top) << c.refLevel << " " << c.refPos << " " << c.pointDiv;
  }
}

// Below 1000 Hz the text is whole hertz, below 1 MHz kHz with three decimals, above that MHz with
// three decimals; 0 Hz gives an empty caption.
TEST(SpectrumCaption, FrequencyTexts) {
  const std::pair<uint32_t, const char*> cases[] = {
      {14070000, "14.070MHz"}, {500000, "500.000kHz"}, {999, "999Hz"},  {1, "1Hz"},
      {1000, "1.000kHz"},      {999999, "999.999kHz"}, {1000000, "1.000MHz"}, {54000000, "54.000MHz"},
      {0, ""}};
  for (const auto& [freq, text] : cases) {
    char caption[32];
    formatFreqCaption(freq, caption, sizeof caption);
    EXPECT_STREQ(caption, text) << freq;
  }
}

TEST_F(SpectrumPageTest, PointsMapOntoTheGridAndAreHeldOnIt) {
  const LevelRange r{-100, 0};
  struct Case {
    int index;
    double value;
    float x, y;
  };
  // x = 70 + index * 688 / 854 and y = 60 + (top - value) / (top - bottom) * 170; index 427 at -50
  // gives 414, 145. Values above the top or below the bottom are held at 60 or 230.
  const Case cases[] = {
      {0, 0, kLeft, kTop},           {0, -100, kLeft, kBottom},      {427, -50, 414, 145},
      {854, -25, kRight, 102.5f},    {10, 500, kLeft + 10 * 688.0f / 854, kTop},
      {10, -1e6, kLeft + 10 * 688.0f / 854, kBottom}};
  for (const Case& c : cases) {
    const PlotPoint p = CalculatePoint(r.bottom, r.top, c.index, c.value);
    EXPECT_FLOAT_EQ(p.x, c.x) << c.index << " " << c.value;
    EXPECT_FLOAT_EQ(p.y, c.y) << c.index << " " << c.value;
  }
  // An empty scale (0 dB per division) draws on the bottom line, never off the grid.
  EXPECT_FLOAT_EQ(CalculatePoint(-50, -50, 5, -50).y, kBottom);
  // With bottom equal to top, a level at that value lands on the bottom line and one above it on
  // the top line.
  EXPECT_FLOAT_EQ(CalculatePoint(-50, -50, 5, 0).y, kTop);
}

TEST_F(SpectrumPageTest, GridLinesOfBothPages) {
  struct Case {
    int page, columns, pitch;
  };
  // -95 dBm lands at row 221.5, between the last two grid rows, so it does not cover them.
  setLine(std::vector<float>(854, -95.0f));  // a trace between the grid rows
  // Page 4 has 16 columns 43 pixels apart, page 5 has 8 columns 86 apart; both span 688 pixels.
  for (const Case c : {Case{4, 16, 43}, Case{5, 8, 86}}) {
    screen.back.assign(screen.back.size(), 0);
    page(c.page);
    DrawGrid(works);
    auto grey = [&](int x, int y) { const uint8_t* p = screen.at(x, y); return p[0] == 120 && p[1] == 120 && p[2] == 120; };
    for (int i = 0; i <= c.columns; ++i) {
      EXPECT_TRUE(grey(kLeft + i * c.pitch, kTop + 5)) << "page " << c.page << " column " << i;
      EXPECT_TRUE(grey(kLeft + i * c.pitch, kBottom - 5)) << "page " << c.page << " column " << i;
    }
    EXPECT_FALSE(grey(kLeft + c.pitch / 2, kTop + 5));
    // Ten rows 17 pixels apart make up the 170-pixel height.
    for (int i = 0; i <= 10; ++i) EXPECT_TRUE(grey(kLeft + 5, kTop + i * 17)) << "row " << i;
    EXPECT_FALSE(grey(kRight + 1, kTop)) << "the grid ends at x = 758";
    EXPECT_FALSE(grey(kLeft + 5, kBottom + 1)) << "the grid ends at y = 230";
  }
}

TEST_F(SpectrumPageTest, ScaleLabelsReadAsTheScaleAndTheSpan) {
  struct Case {
    int page;
    int refLevel, refPos, pointDiv;
  };
  for (const Case c : {Case{4, 0, 10, 10}, Case{5, -50, 0, 5}, Case{4, -20, 5, 2}}) {
    screen.back.assign(screen.back.size(), 0);
    page(c.page);
    works.refLevelPlot = c.refLevel;
    works.refPosPlot = c.refPos;
    works.pointDivPlot = c.pointDiv;
    DrawGrid(works);

    // The labels as they must read, drawn alone.
    MemoryScreen expected;
    // Labels are drawn alone on a clean screen in grey 180, the colour DrawGrid must use, so any
    // stray pixel in the label area shows as a difference.
    auto label = [&](int slot, int x, int y, const std::string& s) {
      putString(slot, x, y, s.c_str(), 180, 180, 180, &expected.fb, 0, 0, 0, 0);
    };
    label(8, kLeft - 35, kTop - 17, "dBm");
    const LevelRange r = plotLevelRange(c.refLevel, c.refPos, c.pointDiv);
    for (int i = 0; i <= 10; ++i) label(6, kLeft - 35, kTop + 17 * i, std::to_string(r.top - i * c.pointDiv));
    // Columns are 10 kHz apart, centred on 0: page 4 runs -80 to +80, page 5 -40 to +40; positive
    // labels get a plus sign and all but 0 sit 10 pixels left of their line.
    const int columns = c.page == 4 ? 16 : 8, pitch = c.page == 4 ? 43 : 86, half = c.page == 4 ? 80 : 40;
    for (int i = 0; i <= columns; ++i) {
      const int khz = i * 10 - half;
      const int x = kLeft + i * pitch;
      char text[8];
      std::snprintf(text, sizeof text, khz > 0 ? "+%d" : "%d", khz);
      label(6, khz == 0 ? x : x - 10, kBottom + 13, text);
    }
    // Left of the grid only the level labels and the unit; below it only the kHz labels.
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 800; ++x) {
        // Compared area: left of the grid down to five rows below it, and every row below 231.
        const bool labelArea = (x < kLeft && y <= kBottom + 5) || y > kBottom + 1;
        if (!labelArea) continue;
        ASSERT_EQ(std::memcmp(screen.at(x, y), expected.at(x, y), 3), 0)
            << "page " << c.page << " scale " << c.refLevel << "/" << c.refPos << "/" << c.pointDiv << " at " << x
            << "," << y;
      }
  }
}

TEST_F(SpectrumPageTest, TraceFollowsTheLineWithItsOffset) {
  struct Case {
    float level;
    double offset;
    int row;
  };
  // Scale 0 .. -100 dBm over rows 60 .. 230: 1.7 rows per dB.
  for (const Case c : {Case{-50, 0, 145}, Case{-60, 10, 145}, Case{-20, -5, 102}, Case{-100, 0, kBottom}}) {
    screen.back.assign(screen.back.size(), 0);
    works.offsetPlot = c.offset;
    setLine(std::vector<float>(854, c.level));
    DrawGrid(works);
    const Ink ink = whiteInk();
    EXPECT_EQ(ink.y0, c.row) << c.level << " + " << c.offset;
    EXPECT_EQ(ink.y1, c.row) << c.level << " + " << c.offset;
    EXPECT_EQ(ink.x0, kLeft);
    // The trace starts on the left grid line and ends on the right one or one pixel before it.
    EXPECT_GE(ink.x1, kRight - 1);
    EXPECT_LE(ink.x1, kRight);
  }
}

TEST_F(SpectrumPageTest, LevelsOffTheScaleStayOnTheGridLines) {
  for (const auto& [level, row] : {std::pair{1000.0f, kTop}, std::pair{50.0f, kTop}, std::pair{-1000.0f, kBottom}}) {
    screen.back.assign(screen.back.size(), 0);
    std::vector<float> line(854, -50.0f);
    // Points 300 to 319 are pushed off the scale; point 310 maps to column 70 + 310 * 688 / 854 =
    // 319.
    for (int i = 300; i < 320; ++i) line[i] = level;
    setLine(line);
    DrawGrid(works);
    const Ink ink = whiteInk();
    // Levels above the scale are checked at the top of the ink, levels below it at the bottom.
    EXPECT_EQ(level > 0 ? ink.y0 : ink.y1, row) << level;
    EXPECT_EQ(topWhiteRow(kLeft + 310 * 688 / 854), row) << level;
  }
}

TEST_F(SpectrumPageTest, PageFiveShowsTheCentralHalfOfTheLine) {
  std::vector<float> line(854, -90.0f);
  // Page 5 shows the middle 427 of the 854 points, starting at point 213, so point 313 is its
  // 100th; page 4 puts it at column 322, page 5 at 70 + 100 * 688 / 427 = 231.
  line[313] = 0;  // one peak, 100 points into the central half
  setLine(line);
  struct Case {
    int page;
    int peakX;  // 70 + index / points * 688
  };
  for (const Case c : {Case{4, 70 + 313 * 688 / 854}, Case{5, 70 + 100 * 688 / 427}}) {
    screen.back.assign(screen.back.size(), 0);
    page(c.page);
    DrawGrid(works);
    int peakX = -1;
    for (int x = kLeft; x <= kRight; ++x)
      if (topWhiteRow(x) == kTop) peakX = x;
    EXPECT_EQ(peakX, c.peakX) << "page " << c.page;
  }
}

TEST_F(SpectrumPageTest, CaptionColourFollowsThePage) {
  struct Case {
    int page;
    uint8_t b, g, r;  // as stored: blue, green, red
  };
  // Pages 4 and 5 draw the caption in the same colour; page 1 draws it in black.
  for (const Case c : {Case{4, 0, 150, 250}, Case{5, 0, 150, 250}, Case{1, 0, 0, 0}}) {
    MemoryScreen white(800, 480, 4, 255);
    works.fb = &white.fb;
    works.meterPage = c.page;
    DrawFreq(works);
    // The caption sits above the grid, starting 75 pixels left of its centre.
    int solid = 0, outside = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 800; ++x) {
        const uint8_t* p = white.at(x, y);
        if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
        // Any non-white pixel left of column 339 or outside rows 20 to 52 counts as outside the
        // caption area.
        if (x < 339 || y > 52 || y < 20) ++outside;
        if (p[0] == c.b && p[1] == c.g && p[2] == c.r) ++solid;
      }
    EXPECT_GT(solid, 50) << "page " << c.page;
    EXPECT_EQ(outside, 0) << "page " << c.page;
  }
  MemoryScreen blank;
  works.fb = &blank.fb;
  works.freq = 0;
  DrawFreq(works);
  // At 0 Hz DrawFreq draws nothing, so the back and screen buffers stay identical.
  EXPECT_EQ(blank.back, blank.screen) << "no caption for 0 Hz";
}

TEST_F(SpectrumPageTest, NothingIsDrawnUnderAnOverlay) {
  // With overlayFlags set to 2, DrawGrid leaves the back buffer identical to the screen buffer.
  works.overlayFlags = 2;
  DrawGrid(works);
  EXPECT_EQ(screen.back, screen.screen);
}

}  // namespace
}  // namespace varno::test
