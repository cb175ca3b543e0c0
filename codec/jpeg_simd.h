// Vector kernels of the JPEG encoder and decoder, built for every instruction set Highway
// knows (SSE4, AVX2, AVX-512 on x86; NEON on ARM) and chosen at run time for the processor.
//
// Each kernel gives exactly the result of the codec's scalar code for the same input
// (the same integer arithmetic, modulo 2^32 where the scalar code wraps), so the files
// and pixels do not depend on the path taken. The scalar code stays the reference and the
// fallback: VARNO_JPEG_SCALAR=1 in the environment (read at start-up) makes the codec use
// it alone, and so does a processor without 128-bit vectors.
#pragma once

#include <atomic>
#include <cstdint>

namespace jpeg_simd {

namespace detail {
extern std::atomic<bool> vector_on;
}

// Whether the codec takes the vector kernels.
inline bool vector_enabled() { return detail::vector_on.load(std::memory_order_relaxed); }
// Switches the vector kernels on or off for the whole process (tests compare both paths);
// without vector kernels in the build they stay off.
void set_vector_enabled(bool on);
// The instruction set the kernels run with ("scalar" when they are off).
const char* vector_target();
// The Highway targets (bits of its target mask) the kernels can run on this processor.
std::int64_t usable_targets();

// Encoder: converts n pixels of 3 or 4 bytes (R, G, B[, ignored]) to Y, Cb and Cr.
void rgb_to_ycc(const std::uint8_t* src, int bytes_per_pixel, int n, std::uint8_t* y, std::uint8_t* cb,
                std::uint8_t* cr);
// Division by the quantisation steps (1..255) in 16 bits, exact for dividends n below
// 2^11 (the magnitude of a coefficient of 8-bit samples, at most 1024, plus half a step):
// for 2^j <= step < 2^(j+1), with reciprocal = ceil(2^(12+j) / step) (at most 2^12) and
// scale = 2^(15-j),
//   n / step = ((((n << 5) * reciprocal) >> 16) * scale) >> 16,
// as (n << 5) * reciprocal / 2^16 / 2^(j+1) = n * reciprocal / 2^(12+j), which differs
// from n / step by less than n * (step - 1) / (step * 2^(12+j)) < 1 / step.
struct divisors {
  std::uint16_t half_step[64];  // rounds the quotient's magnitude to nearest
  std::uint16_t reciprocal[64];
  std::uint16_t scale[64];
};
inline void set_divisor(divisors& d, int i, int step) {
  int j = 0;
  while ((2 << j) <= step) j++;
  d.half_step[i] = static_cast<std::uint16_t>(step / 2);
  d.reciprocal[i] = static_cast<std::uint16_t>(((1 << (12 + j)) + step - 1) / step);
  d.scale[i] = static_cast<std::uint16_t>(1 << (15 - j));
}
// The quotient of n (0 <= n < 2^11) by the step of entry i.
inline int divide(unsigned n, const divisors& d, int i) {
  return static_cast<int>(((((n << 5) * d.reciprocal[i]) >> 16) * d.scale[i]) >> 16);
}

// Encoder: two blocks (or one given twice) from the samples at src[0] and src[1] (rows
// stride bytes apart), taken whole (horizontal = vertical = 1) or as means of 2x1 or 2x2
// groups (chroma of H2V1 or H2V2), level-shifted, transformed and quantised by the
// divisors (natural order), the magnitudes rounded to nearest. Writes the coefficients of
// block b in natural order to coefficients[b][0..63], and gives its non-zero AC
// coefficients as bit k for zig-zag position k in non_zero[b].
void quantized_blocks(const std::uint8_t* const src[2], int stride, int horizontal, int vertical,
                      const divisors& steps, std::int16_t* const coefficients[2], std::uint64_t non_zero[2]);

// Decoder: dequantises a block (natural order) and writes its 8x8 samples at dest.
// extent (2, 4 or 8): the caller knows every coefficient outside the top-left
// extent x extent to be zero.
void inverse_dct_8x8(const std::int16_t* block, const std::uint16_t* quant, int extent, std::uint8_t* dest,
                     int stride);
// Decoder: the same for a 2x2-subsampled chroma block, upsampled in the frequency domain
// to 16x16 samples.
void inverse_dct_16x16(const std::int16_t* block, const std::uint16_t* quant, int extent, std::uint8_t* dest,
                       int stride);
// Decoder: converts n pixels of Y, Cb, Cr to R, G, B, 255 (a whole row in one call: groups
// of pixels of one colour are filled with it, converted once).
void ycc_to_rgba(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int n, std::uint8_t* out);

}  // namespace jpeg_simd
