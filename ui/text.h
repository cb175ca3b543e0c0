#pragma once
// TrueType text in twelve font slots.
namespace varno {
struct FbInfo;
// Loads a face at a pixel size into a slot (0..11); failures are only logged.
void TTFLoad(const char* path, int pixelSize, int slotIndex);
// Draws UTF-8 text with its baseline starting at (x, y).
void putString(int slotIndex, int x, int y, const char* text, int red, int green, int blue, FbInfo* fb,
               int direction, int rotate, int mirror, int toBackground);
}  // namespace varno
