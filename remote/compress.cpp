#include "remote/compress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/jpgd.h"
#include "codec/jpge.h"
#include "platform/log.h"
#include "station/works.h"
#include "ui/fb.h"

namespace varno {

bool compressScreen(const FbInfo& fb, const uint8_t* pixels, int quality, uint8_t* out, int& size) {
  if (fb.pixelSize != 4 || fb.lineSize != fb.width * 4) return false;
  jpge::params p;
  p.quality = std::clamp(quality, 1, 100);
  p.subsampling = jpge::H2V2;
  p.no_chroma_discrimination = false;
  p.two_pass = false;
  return jpge::compress_image_to_jpeg_file_in_memory(out, size, static_cast<int>(fb.width),
                                                     static_cast<int>(fb.height), 4, pixels, p);
}

bool Compress(Works& works, uint8_t* out, int* size) {
  *size = static_cast<int>(works.fb->memSize);
  return compressScreen(*works.fb, works.fb->back, works.jpegQuality, out, *size);
}

bool Uncompress(Works& works, const uint8_t* data, int size) {
  int width = 0, height = 0, comps = 0;
  unsigned char* image = jpgd::decompress_jpeg_image_from_memory(data, size, &width, &height, &comps, 4);
  if (!image) {
    plat::logErr("screen image from the peer could not be decoded (%d bytes)", size);
    return false;
  }
  size_t decoded = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  std::memcpy(works.fb->back, image, std::min<size_t>(decoded, works.fb->memSize));
  std::free(image);
  return true;
}

}  // namespace varno
