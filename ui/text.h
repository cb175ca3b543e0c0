#pragma once
// TrueType text in numbered font slots, blended into the frame buffer.
#include <cstdint>

namespace varno {

struct FbInfo;
struct DrawOp;

// Number of font slots; the station loads 0..11 at start-up (slot 3 stays empty).
constexpr int kFontSlots = 20;

// Loads face 0 of a font file (a station path) at a pixel size into a slot;
// failures are only logged and leave the slot empty, and an empty slot draws
// and measures nothing.
void TTFLoad(const char* path, int pixelSize, int slotIndex);

// Draws UTF-8 text with its baseline starting at (x, y) into the back buffer
// (the background buffer when toBackground != 0). direction 1 runs the text
// right to left with mirrored glyphs, rotate != 0 turns it a quarter clockwise
// so that it runs down the screen, mirror -1 flips the glyphs upside down;
// every caller of the station passes 0 for all four.
void putString(int slotIndex, int x, int y, const char* text, int red, int green, int blue, FbInfo* fb,
               int direction, int rotate, int mirror, int toBackground);

// Draws a text that a frame noted (putString's arguments in op) into the back buffer.
void drawNotedText(FbInfo* fb, const DrawOp& op);

// Width in pixels of the text in a slot: the sum of the advances of the
// characters the font can load.
int getStringSpace(int slotIndex, const char* text);

// Blends glyph coverage into a 4-byte pixel (B, G, R, 0), per colour byte
// (coverage AND colour) + (255 - coverage) * old / 255; the fourth byte becomes 0.
void blendCoverage(uint8_t* pixel, uint8_t coverage, int red, int green, int blue);

// Rendered glyphs are kept per slot and code point; the output is the same
// with the cache off, where every character goes through FreeType again.
void setGlyphCache(bool on);

// Releases every face, cached glyph and the FreeType library.
void TTFUnloadAll();

}  // namespace varno
