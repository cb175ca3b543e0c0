/*
 * Draws the spectrum grid of meter pages 4 and 5 into the back buffer from shared geometry
 * globals. setSpectrumPage stores the page's division count, span and point count. DrawGrid reads
 * them, recomputes the pixel geometry with deriveGeometry, then draws the level lines with dBm
 * labels, the offset lines with kHz labels, the trace and the frequency caption. CalculatePoint
 * maps an index and a dBm value into that geometry, so InitGrid or DrawGrid must have derived it
 * first.
 */
#include "ui/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "station/works.h"
#include "ui/fb.h"
#include "ui/text.h"

namespace varno {

int SchermoWidth = 800, SchermoHeight = 280, divY = 10;
int borderLeft = 70, borderRight = 40, borderTop = 60, borderBottom = 50;
int xRangeStart = 0;
std::atomic<int> divX{16}, xRangeEnd{854};
int r_x = 0, r_y = 0, bound_left = 0, bound_right = 0, b_top = 0, b_bottom = 0;

namespace {

struct Rgb {
  int r, g, b;
};
constexpr Rgb kGridColour{120, 120, 120};
constexpr Rgb kTextColour{180, 180, 180};
constexpr Rgb kTraceColour{255, 255, 255};
constexpr Rgb kFreqOnSpectrum{250, 150, 0};
constexpr Rgb kFreqOnMeters{0, 0, 0};

constexpr int kUnitFont = 8, kLabelFont = 6, kFreqFont = 4;
constexpr int kLabelLeft = 35;     // level labels and the unit start this far left of the grid
constexpr int kLabelBelow = 13;    // kHz labels' baseline below the grid
constexpr int kLabelShift = 10;    // non-zero kHz labels start this far left of their line
constexpr int kFreqHalfWidth = 75;
constexpr int kKhzPerDivision = 10;

// Page 4 has 16 divisions over the whole line; page 5 shows its central half.
constexpr int kPage4Divisions = 16, kPage4Span = 160000, kPage4Points = 854;
// Page 5 draws 427 trace points starting at point 213 of the 854 in the buffer, so it shows the
// middle of page 4's line.
constexpr int kPage5Divisions = 8, kPage5Span = 80000, kPage5Points = 427;
constexpr int kPage5FirstPoint = 213;
constexpr int kSpectrumPage5 = 5;
constexpr int kFirstSpectrumPage = 4;

// Integer division drops the remainder, so the grid can be narrower than the borders allow: 800
// wide, borders 70 and 40 and 16 divisions give r_x = 690 / 16 = 43 and bound_right = 16 * 43 + 70
// = 758; vertically r_y = 170 / 10 = 17 and b_bottom = 230.
void deriveGeometry() {
  r_x = (SchermoWidth - borderLeft - borderRight) / divX;
  r_y = (SchermoHeight - borderTop - borderBottom) / divY;
  bound_left = borderLeft;
  bound_right = divX * r_x + bound_left;
  b_top = borderTop;
  b_bottom = divY * r_y + b_top;
}

void text(int slot, int x, int y, const char* s, Rgb c, FbInfo* fb) { putString(slot, x, y, s, c.r, c.g, c.b, fb, 0, 0, 0, 0); }
void line(int x0, int y0, int x1, int y1, Rgb c, FbInfo* fb) { DrawLine(x0, y0, x1, y1, c.r, c.g, c.b, fb, 0); }

// The EXT IO spectrum line: the second plot buffer, one float (dBm) per point.
void copyTrace(Works& works, float (&trace)[kPage4Points]) {
  static_assert(sizeof trace <= sizeof works.plotBufs->plot2);
  std::lock_guard<std::mutex> lock(*works.trxMutex);
  std::memcpy(trace, works.plotBufs->plot2, sizeof trace);
}

}  // namespace

void InitGrid(Works&) {
  divX = kPage4Divisions;
  xRangeStart = 0;
  xRangeEnd = kPage4Points;
  deriveGeometry();
}

// Only stores the page's values; the pixel geometry follows at the next DrawGrid, which calls
// deriveGeometry.
void setSpectrumPage(Works& works, int meterPage) {
  const bool page5 = meterPage == kSpectrumPage5;
  divX = page5 ? kPage5Divisions : kPage4Divisions;
  works.spanHz = page5 ? kPage5Span : kPage4Span;
  xRangeEnd = page5 ? kPage5Points : kPage4Points;
}

// Example: refLevel -20, refPos 8 and 10 dB per division give bottom -20 - 80 = -100 and top 10 *
// 10 - 100 = 0.
LevelRange plotLevelRange(int refLevel, int refPos, int pointDiv) {
  const int bottom = refLevel - pointDiv * refPos;
  return {bottom, divY * pointDiv + bottom};
}

// x scales the index over the grid's width, y the value over its height from the bottom: on page 4
// with the geometry above, index 427 gives x = 70 + 427 / 854 * 688 = 414, and -50 dBm on a
// -100..0 scale gives y = 230 - 0.5 * 170 = 145.
PlotPoint CalculatePoint(int bottomLevel, int topLevel, int index, double value) {
  const double x =
      bound_left + double(index - xRangeStart) / double(xRangeEnd - xRangeStart) * (bound_right - borderLeft);
  double y = b_bottom - (value - bottomLevel) / double(topLevel - bottomLevel) * (b_bottom - borderTop);
  // An empty scale (0 dB per division) or a value that is not a number
  // lands on the bottom line.
  if (std::isnan(y)) y = b_bottom;
  y = std::clamp(y, double(borderTop), double(b_bottom));
  return {static_cast<float>(x), static_cast<float>(y)};
}

void formatFreqCaption(uint32_t freq, char* out, size_t size) {
  const float f = static_cast<float>(freq);
  if (f <= 0)
    std::snprintf(out, size, "%s", "");
  else if (f < 1000)
    std::snprintf(out, size, "%.00fHz", double(f));
  else if (freq <= 999999)
    std::snprintf(out, size, "%.03fkHz", double(f) / 1000);
  else
    std::snprintf(out, size, "%.03fMHz", double(f) / 1000000);
}

void DrawFreq(Works& works) {
  char caption[32];
  formatFreqCaption(works.freq, caption, sizeof caption);
  if (!caption[0]) return;
  const Rgb colour = works.meterPage >= kFirstSpectrumPage ? kFreqOnSpectrum : kFreqOnMeters;
  // The caption starts kFreqHalfWidth left of the grid's centre, half a division above the top
  // line: with the geometry above, x = 344 + 70 - 75 = 339 and y = 60 - 8 = 52.
  text(kFreqFont, (bound_right - bound_left) / 2 + bound_left - kFreqHalfWidth, b_top - r_y / 2, caption, colour,
       works.fb);
}

void DrawGrid(Works& works) {
  if (works.overlayFlags != 0) return;
  FbInfo* fb = works.fb;
  // divX and xRangeEnd are atomics that setSpectrumPage may change; each is read once here so the
  // loops below use a single value.
  const int columns = divX, points = xRangeEnd;
  deriveGeometry();
  const int pointDiv = works.pointDivPlot;
  const auto [bottom, top] = plotLevelRange(works.refLevelPlot, works.refPosPlot, pointDiv);
  char label[16];

  text(kUnitFont, bound_left - kLabelLeft, b_top - r_y, "dBm", kTextColour, fb);
  for (int i = 0; i <= divY; ++i) {
    const int y = i * r_y + b_top;
    line(bound_left, y, bound_right, y, kGridColour, fb);
    std::snprintf(label, sizeof label, "%d", top - i * pointDiv);
    text(kLabelFont, bound_left - kLabelLeft, y, label, kTextColour, fb);
  }
  for (int i = 0; i <= columns; ++i) {
    const int x = i * r_x + bound_left;
    line(x, b_top, x, b_bottom, kGridColour, fb);
    // Labels run from minus half the span to plus half in 10 kHz steps: page 4's 160000 Hz gives
    // -80..+80 over 17 lines, page 5's 80000 Hz gives -40..+40 over 9.
    const int khz = i * kKhzPerDivision - works.spanHz / 2000;
    std::snprintf(label, sizeof label, khz > 0 ? "+%d" : "%d", khz);
    text(kLabelFont, khz == 0 ? x : x - kLabelShift, b_bottom + kLabelBelow, label, kTextColour, fb);
  }

  float trace[kPage4Points];
  copyTrace(works, trace);
  // The second loop bound keeps reads inside the 854-float copy; on page 5 the last pair read is
  // points 638 and 639.
  const int first = columns == kPage4Divisions ? 0 : kPage5FirstPoint;
  const double offset = works.offsetPlot;
  for (int i = 0; i + 1 < points && first + i + 1 < kPage4Points; ++i) {
    const PlotPoint p1 = CalculatePoint(bottom, top, i, trace[first + i] + offset);
    const PlotPoint p2 = CalculatePoint(bottom, top, i + 1, trace[first + i + 1] + offset);
    line(static_cast<int>(p1.x), static_cast<int>(p1.y), static_cast<int>(p2.x), static_cast<int>(p2.y),
         kTraceColour, fb);
  }
  DrawFreq(works);
}

}  // namespace varno
