#pragma once
// The error strip: up to six boxes above the buttons, the oldest at the
// right; with seven or more errors the six newest, the newest at the left.
namespace varno {

struct Works;

// Draws the strip into the back buffer unless a menu or page covers the main
// screen. Callers hold the display lock.
void DrawError(Works& works);
// One box between x1 and x2 for list position `position`.
void DrawTastoErrore(Works& works, int x1, int x2, int position);
// Strip slot (0 = left-most) of list position `position` among count errors, -1 when not shown.
int errorStripSlot(int position, int count);

}  // namespace varno
