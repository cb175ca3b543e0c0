#pragma once
// Screen images as JPEG for the remote pair, on the station's own codec.
#include <cstdint>

namespace varno {

struct Works;
struct FbInfo;

// Encodes a 32-bit screen image of fb's size (4 bytes a pixel as they lie in
// memory) at the given quality (1-100). size: in the capacity of out, out the
// encoded length. False when the codec fails or the image does not fit.
bool compressScreen(const FbInfo& fb, const uint8_t* pixels, int quality, uint8_t* out, int& size);

// Encodes the drawing buffer at works.jpegQuality; the caller holds the display lock.
bool Compress(Works& works, uint8_t* out, int* size);
// Decodes a JPEG image into the drawing buffer, copying at most the decoded
// bytes; a failed decode leaves the drawing buffer unchanged (false). The
// caller holds the display lock.
bool Uncompress(Works& works, const uint8_t* data, int size);

}  // namespace varno
