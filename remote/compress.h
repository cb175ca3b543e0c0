#pragma once
// Screen images as JPEG for the remote pair, on the station's own codec.
#include <cstdint>

namespace varno {

struct Works;

// Encodes the drawing buffer at works.jpegQuality; the caller holds the display lock.
bool Compress(Works& works, uint8_t* out, int* size);
// Decodes a JPEG image into the drawing buffer, copying at most the decoded
// bytes; a failed decode leaves the drawing buffer unchanged (false). The
// caller holds the display lock.
bool Uncompress(Works& works, const uint8_t* data, int size);

}  // namespace varno
