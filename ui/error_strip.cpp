/*
 * Draws the error boxes: DrawError maps each list position to a strip slot, and DrawTastoErrore
 * fills, frames and labels that slot when activeErrorBox yields a descriptor for the position.
 */
#include "ui/error_strip.h"

#include "link/errors.h"
#include "station/works.h"
#include "ui/fb.h"
#include "ui/text.h"

namespace varno {

namespace {

constexpr int kStripSlots = 6;
struct SlotSpan {
  int x1, x2;
};
constexpr SlotSpan kSlots[kStripSlots] = {{5, 130}, {133, 263}, {266, 396}, {399, 529}, {532, 662}, {665, 795}};
constexpr int kStripTop = 370;
constexpr int kStripBottom = 415;  // the lower frame line; the fill ends a row above
constexpr int kErrorFont = 10;

}  // namespace

int errorStripSlot(int position, int count) {
  // E.g. count 3: position 0 goes to slot 5 and position 2 to slot 3; count 8: position 2 goes to
  // slot 5, and positions 0 and 1 give 7 and 6, so they return -1.
  const int slot = count > kStripSlots ? count - 1 - position : kStripSlots - 1 - position;
  return slot >= 0 && slot < kStripSlots ? slot : -1;
}

void DrawTastoErrore(Works& works, int x1, int x2, int position) {
  FbInfo* fb = works.fb;
  ErrorDescriptor box;
  if (!activeErrorBox(works, position, box)) return;
  // Flag bit 0 gives red (255,30,0); other boxes get 250,150,0.
  const bool red = box.flags & 0x01;
  const int r = red ? 255 : 250, g = red ? 30 : 150, b = 0;
  for (int y = kStripTop; y < kStripBottom; ++y) DrawHorizontalLine(x1, y, x2, r, g, b, fb, 0);
  // The fill ends before x2, so the frame lines run to x2 + 1 to cover column x2.
  DrawHorizontalLine(x1, kStripTop, x2 + 1, 255, 255, 255, fb, 0);
  DrawHorizontalLine(x1, kStripBottom, x2 + 1, 255, 255, 255, fb, 0);
  for (int x : {x1, x2}) DrawLine(x, kStripTop, x, kStripBottom, 255, 255, 255, fb, 0);
  putString(kErrorFont, x1 + 4, 390, box.line1, 250, 250, 250, fb, 0, 0, 0, 0);
  putString(kErrorFont, x1 + 4, 410, box.line2, 250, 250, 250, fb, 0, 0, 0, 0);
}

void DrawError(Works& works) {
  // Any overlay bit suppresses the whole strip.
  if (works.overlayFlags != 0) return;
  const int count = works.errCount;
  for (int position = 0; position < count; ++position) {
    const int slot = errorStripSlot(position, count);
    if (slot >= 0) DrawTastoErrore(works, kSlots[slot].x1, kSlots[slot].x2, position);
  }
}

}  // namespace varno
