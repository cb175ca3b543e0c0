#pragma once
// The display: the frame buffer record with its two off-screen images, and the
// drawing primitives. Everything is drawn into memory; only fbRealize touches
// the visible screen.
#include <cstdint>

namespace varno {

struct FbInfo {
  uint32_t width = 0;      // visible width in pixels
  uint32_t height = 0;     // visible height in pixels
  uint32_t memSize = 0;    // bytes of one whole screen image
  uint32_t lineSize = 0;   // bytes per pixel row
  uint32_t pixelSize = 0;  // bytes per pixel: 1, 2, 3 or 4
  uint8_t* screen = nullptr;      // the mapped frame buffer
  uint8_t* back = nullptr;        // every drawing goes here; copied to screen by fbRealize
  uint8_t* background = nullptr;  // the static picture of the current screen
};

// Opens the frame buffer; nullptr (with the reason logged) on failure.
FbInfo* fbInit();
// back -> screen.
void fbRealize(FbInfo* fb);
// background -> back.
void fbSetBack(FbInfo* fb);
// Releases the record and its off-screen images when the station ends.
void fbClose(FbInfo* fb);

}  // namespace varno
