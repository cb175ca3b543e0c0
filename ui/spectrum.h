#pragma once
// The spectrum display of meter pages 4 and 5: a grid with a dBm scale on the
// left and a kHz offset scale below, the EXT IO spectrum line as a white
// trace, and the operating frequency above the grid. Page 4 shows +-80 kHz in
// 16 divisions over 854 points, page 5 the central half (+-40 kHz, 8
// divisions, 427 points).
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace varno {

struct Works;

// Grid geometry in pixels. The grid uses the top SchermoHeight rows.
extern int SchermoWidth, SchermoHeight, divY;
extern int borderLeft, borderRight, borderTop, borderBottom;
extern int xRangeStart;
// Changed with the page (setSpectrumPage), read by the supervisor.
extern std::atomic<int> divX, xRangeEnd;
// Derived by InitGrid, again at every DrawGrid.
extern int r_x, r_y, bound_left, bound_right, b_top, b_bottom;

// Geometry of page 4, derived values included; called once at start-up.
void InitGrid(Works& works);
// Divisions, span and number of points of the page: 8 / 80000 Hz / 427 for
// page 5, otherwise 16 / 160000 Hz / 854.
void setSpectrumPage(Works& works, int meterPage);
// Grid, scales, trace and caption into the back buffer (nothing while an
// overlay covers the main screen).
void DrawGrid(Works& works);
// The operating frequency above the grid: orange on the spectrum pages,
// black on the meter pages; nothing for 0 Hz.
void DrawFreq(Works& works);

// Levels of the bottom and top grid lines: the reference level lies refPos
// divisions above the bottom.
struct LevelRange {
  int bottom, top;
};
LevelRange plotLevelRange(int refLevel, int refPos, int pointDiv);

struct PlotPoint {
  float x, y;
};
// Screen position of trace point `index` at `value` dBm between the bottom and
// top levels of the scale; y is held on the grid.
PlotPoint CalculatePoint(int bottomLevel, int topLevel, int index, double value);

// The caption text of a frequency: "999Hz", "500.000kHz", "14.070MHz".
// Empty for 0 Hz.
void formatFreqCaption(uint32_t freq, char* text, size_t size);

}  // namespace varno
