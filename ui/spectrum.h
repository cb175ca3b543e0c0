#pragma once
// The spectrum display.
namespace varno {
struct Works;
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
}  // namespace varno
