// libFuzzer target: the JPEG encoder with arbitrary parameters, sizes and pixels, into a
// buffer of arbitrary capacity, which it must never write past. The vector kernels and
// the scalar code must give the same result and the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/jpeg_simd.h"
#include "codec/jpge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;  // eight parameter bytes, then at least one pixel byte
  jpge::params p;
  p.quality = data[0] % 102;               // 0 and 101 are refused
  p.subsampling = data[1] % 6 - 1;         // -1 and 4 are refused
  p.two_pass = data[2] & 1;
  p.no_chroma_discrimination = data[2] & 2;
  const int channels = data[3] % 6;        // only 1, 3 and 4 are accepted
  const int width = data[4] % 70, height = data[5] % 70;
  const int capacity = data[6] << 4 | data[7] >> 4;

  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  for (std::size_t i = 0; i < pixels.size(); i++) pixels[i] = data[8 + i % (size - 8)];
  auto encode = [&](std::vector<std::uint8_t>& out) {
    out.assign(static_cast<std::size_t>(capacity), 0);  // exactly the capacity
    int written = capacity;
    const bool ok =
        jpge::compress_image_to_jpeg_file_in_memory(out.data(), written, width, height, channels, pixels.data(), p);
    if (ok && (written <= 0 || written > capacity)) std::abort();
    out.resize(ok ? static_cast<std::size_t>(written) : 0);
    return ok;
  };
  std::vector<std::uint8_t> first, second;
  const bool vector = jpeg_simd::vector_enabled();
  const bool first_ok = encode(first);
  jpeg_simd::set_vector_enabled(!vector);
  const bool second_ok = encode(second);
  jpeg_simd::set_vector_enabled(vector);
  if (first_ok != second_ok || first != second) std::abort();
  return 0;
}
