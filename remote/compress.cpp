/*
 * Moves the screen between the drawing buffer and JPEG for the remote pair: Compress encodes the
 * back buffer at works.jpegQuality into out, and Uncompress decodes a peer's image with jpgd and
 * copies it into the back buffer.
 */
#include "remote/compress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/jpgd.h"
#include "platform/log.h"
#include "station/works.h"
#include "ui/fb.h"
#include "ui/screen_watch.h"

namespace varno {

bool Compress(Works& works, uint8_t* out, int* size) {
  *size = static_cast<int>(works.fb->memSize);
  return compressScreen(*works.fb, works.fb->back, works.jpegQuality, out, *size);
}

bool Uncompress(Works& works, const uint8_t* data, int size) {
  int width = 0, height = 0, comps = 0;
  // The final 4 asks jpgd for four bytes per pixel, which is the layout the copy below assumes.
  unsigned char* image = jpgd::decompress_jpeg_image_from_memory(data, size, &width, &height, &comps, 4);
  if (!image) {
    plat::logErr("screen image from the peer could not be decoded (%d bytes)", size);
    return false;
  }
  // For example, 800x480 decodes to 1,536,000 bytes. The copy is capped at memSize, so a larger
  // image is cut off and a smaller one leaves the rest of the buffer unchanged.
  size_t decoded = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  std::memcpy(works.fb->back, image, std::min<size_t>(decoded, works.fb->memSize));
  std::free(image);
  return true;
}

}  // namespace varno
