#pragma once
// The display: the frame buffer record with its two off-screen images, and the
// drawing primitives. Everything is drawn into memory; only fbRealize touches
// the visible screen.
#include <cstdint>

#include "ui/frame_notes.h"

namespace varno {

struct Works;

struct FbInfo {
  uint32_t width = 0;      // visible width in pixels
  uint32_t height = 0;     // visible height in pixels
  uint32_t memSize = 0;    // bytes of one whole screen image
  uint32_t lineSize = 0;   // bytes per pixel row
  uint32_t pixelSize = 0;  // bytes per pixel: 1, 2, 3 or 4
  uint8_t* screen = nullptr;      // the mapped frame buffer
  uint8_t* back = nullptr;        // every drawing goes here; copied to screen by fbRealize
  uint8_t* background = nullptr;  // the static picture of the current screen
  // Bytes between rows of screen: the driver's line length, which may exceed
  // lineSize (back and background are always packed). 0 means lineSize.
  uint32_t screenLineSize = 0;
  // Set (under the display lock) once the closing screen is up: workers that
  // still draw until they are joined no longer reach the screen.
  bool frozen = false;
  // The supervisor's previous frame, for drawing only what changed.
  FrameNotes notes;
};

// Opens the frame buffer, asking the driver for 32 bits per pixel (the depth
// pictures and text need); nullptr (with the reason logged) on failure.
FbInfo* fbInit();
// back -> screen; nothing once the screen is frozen. Ends a frame begun by
// fbBeginFrame on this thread.
void fbRealize(FbInfo* fb);
// background -> back; inside a frame, everything drawn so far is dropped.
void fbSetBack(FbInfo* fb);

// A frame of the supervisor: begins with the back buffer as the background
// (as fbSetBack) and ends with fbRealize. With changed-only drawing the
// primitives in between only note what they would draw and where; fbRealize
// compares the notes with the previous frame's, redraws over the background
// only the rectangles where they differ (with whatever else is drawn over
// those), and copies only those rectangles to the screen, so that a needle
// that did not move or a caption that stayed is neither drawn nor copied.
// The result is the same pixel for pixel as drawing and showing everything.
// A frame is drawn and shown whole after anything was drawn or shown outside
// a frame, or a picture was loaded. Callers hold the display lock.
void fbBeginFrame(FbInfo* fb);
// Changed-only frames (the default) or every frame drawn and shown whole, as
// the tests that compare the two need.
void setChangedOnlyDrawing(bool on);
// The images were changed other than by the primitives (a picture loaded):
// the next frame is drawn and shown whole.
void fbImagesChanged(FbInfo* fb);
// For the primitives: the frame notes when this call belongs to the frame
// being noted (the caller notes instead of drawing), else nullptr (the caller
// draws, and the next frame is drawn whole).
FrameNotes* frameNoting(FbInfo* fb, int toBackground);
// Releases the record and its off-screen images when the station ends.
void fbClose(FbInfo* fb);

// The buffer a primitive draws into: back for toBackground == 0, else background.
uint8_t* drawTarget(const FbInfo* fb, int toBackground);

// Stores one pixel at p in the screen's format: 4 bytes B, G, R, 0; 2 bytes
// RGB 5-6-5 low byte first; nothing for 1- and 3-byte pixels.
void storePixel(uint8_t* p, uint32_t pixelSize, int red, int green, int blue);

// Pixels x0 <= x < x1 of row y; parts outside the screen are dropped.
void DrawHorizontalLine(int x0, int y, int x1, int red, int green, int blue, FbInfo* fb, int toBackground);
// A straight line including both end points (nothing when they are equal).
// Points are clipped by their byte offset: left of or above the screen they
// are dropped, beyond the right edge they land on the following row.
void DrawLine(int x0, int y0, int x1, int y1, int red, int green, int blue, FbInfo* fb, int toBackground);
// A circular arc from startDeg to endDeg (counter-clockwise, whole degrees) as
// a chain of straight segments.
void DrawArc(int cx, int cy, int radius, int startDeg, int endDeg, int red, int green, int blue, FbInfo* fb,
             int toBackground);
// The outline of a rectangle in the back buffer of works.fb.
void DrawRect(Works& works, int x0, int y0, int x1, int y1, int red, int green, int blue);

}  // namespace varno
