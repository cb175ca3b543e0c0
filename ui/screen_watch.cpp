/*
 * ScreenWatch::takeChanged compares the visible screen with its stored copy and replaces the copy
 * when the two differ, and compressScreen encodes such a copy as JPEG through jpge.
 */
#include "ui/screen_watch.h"

#include <algorithm>
#include <cstring>

#include "codec/jpge.h"
#include "station/works.h"
#include "ui/display_lock.h"
#include "ui/fb.h"

namespace varno {

bool ScreenWatch::takeChanged(const Works& works) {
  DisplayLock lock(displayMutex);
  const FbInfo& fb = *works.fb;
  // A size mismatch, as with the empty copy after forget, counts as a change without any byte
  // comparison.
  if (last_.size() == fb.memSize && std::memcmp(last_.data(), fb.screen, fb.memSize) == 0) return false;
  last_.assign(fb.screen, fb.screen + fb.memSize);
  return true;
}

bool compressScreen(const FbInfo& fb, const uint8_t* pixels, int quality, uint8_t* out, int& size) {
  // The encoder is given width and 4 bytes per pixel with no stride, so padded lines are refused
  // rather than misread.
  if (fb.pixelSize != 4 || fb.lineSize != fb.width * 4) return false;
  jpge::params p;
  p.quality = std::clamp(quality, 1, 100);
  p.subsampling = jpge::H2V2;
  p.no_chroma_discrimination = false;
  p.two_pass = false;
  return jpge::compress_image_to_jpeg_file_in_memory(out, size, static_cast<int>(fb.width),
                                                     static_cast<int>(fb.height), 4, pixels, p);
}

}  // namespace varno
