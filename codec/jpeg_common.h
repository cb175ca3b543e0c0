// Pieces of ITU-T T.81 shared by the JPEG encoder and decoder.
#pragma once

#include <cstdint>

namespace jpeg_common {

// Marker codes (the byte after 0xFF).
enum marker : int {
  SOF0 = 0xC0,   // baseline sequential DCT
  SOF1 = 0xC1,   // extended sequential DCT, Huffman
  SOF2 = 0xC2,   // progressive DCT, Huffman
  DHT = 0xC4,
  DAC = 0xCC,
  RST0 = 0xD0,
  RST7 = 0xD7,
  SOI = 0xD8,
  EOI = 0xD9,
  SOS = 0xDA,
  DQT = 0xDB,
  DRI = 0xDD,
  APP0 = 0xE0,
  TEM = 0x01,
};

// Natural (row-major) position of the k-th coefficient in zig-zag order.
inline constexpr std::uint8_t zigzag_to_natural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Fixed-point constants of the Loeffler-Ligtenberg-Moschytz 8-point DCT: the named
// irrational number times 2^13, rounded.
inline constexpr int kDctConstBits = 13;
inline constexpr int kDctPass1Bits = 2;  // extra fraction bits kept between the two passes
inline constexpr int FIX_0_298631336 = 2446;
inline constexpr int FIX_0_390180644 = 3196;
inline constexpr int FIX_0_541196100 = 4433;
inline constexpr int FIX_0_765366865 = 6270;
inline constexpr int FIX_0_899976223 = 7373;
inline constexpr int FIX_1_175875602 = 9633;
inline constexpr int FIX_1_501321110 = 12299;
inline constexpr int FIX_1_847759065 = 15137;
inline constexpr int FIX_1_961570560 = 16069;
inline constexpr int FIX_2_053119869 = 16819;
inline constexpr int FIX_2_562915447 = 20995;
inline constexpr int FIX_3_072711026 = 25172;

// 16-point inverse DCT basis for 8 coefficients: round(2^13 * C(u) / 2 * cos((2n + 1) u pi
// / 32)) for n = 0..7, C(0) = 1/sqrt(2), C(u) = 1 otherwise. Samples 15 - n use the same
// values with the odd terms negated.
inline constexpr int kUpsampleBasis[8][8] = {
    {2896, 4076, 4017, 3920, 3784, 3612, 3406, 3166},   {2896, 3920, 3406, 2598, 1567, 401, -799, -1931},
    {2896, 3612, 2276, 401, -1567, -3166, -4017, -3920}, {2896, 3166, 799, -1931, -3784, -3920, -2276, 401},
    {2896, 2598, -799, -3612, -3784, -1189, 2276, 4076}, {2896, 1931, -2276, -4076, -1567, 2598, 4017, 1189},
    {2896, 1189, -3406, -3166, 1567, 4076, 799, -3612},  {2896, 401, -4017, -1189, 3784, 1931, -3406, -2598},
};

// Divides by 2^n, rounding half up.
constexpr int descale(int x, int n) { return (x + (1 << (n - 1))) >> n; }

}  // namespace jpeg_common
