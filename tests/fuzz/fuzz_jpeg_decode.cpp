// libFuzzer target: the JPEG decoder on arbitrary bytes, as received from a remote peer.
// Every requested component count is exercised, chosen by the input's length, and each
// input goes through the vector kernels and the scalar code alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/jpeg_simd.h"
#include "codec/jpgd.h"

namespace {

void decode(const std::uint8_t* data, std::size_t size) {
  static constexpr int kRequested[] = {4, 3, 1};
  int width = 0, height = 0, comps = 0;
  unsigned char* pixels = jpgd::decompress_jpeg_image_from_memory(data, static_cast<int>(size), &width, &height,
                                                                  &comps, kRequested[size % 3]);
  if (pixels) {
    // Touch the corners, so that a buffer of the wrong size shows up under the sanitizers.
    volatile unsigned char sink = pixels[0];
    sink = pixels[static_cast<std::size_t>(width) * height * kRequested[size % 3] - 1];
    (void)sink;
  }
  std::free(pixels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool vector = jpeg_simd::vector_enabled();
  decode(data, size);
  jpeg_simd::set_vector_enabled(!vector);
  decode(data, size);
  jpeg_simd::set_vector_enabled(vector);
  return 0;
}
