#include "codec/jpge.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "codec/jpeg_common.h"
#include "codec/jpeg_simd.h"

namespace jpge {

using namespace jpeg_common;

namespace {

// T.81 Annex K, Tables K.1 and K.2, in natural (row-major) order.
constexpr std::uint8_t kAnnexKLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr std::uint8_t kAnnexKChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// T.81 Annex K.3 Huffman tables: codes per length 1..16, then the symbols by length.
constexpr std::uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};
constexpr std::uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

// The frame header stores width and height in 16 bits.
constexpr int kMaxDimension = 65535;

// One 8-point forward DCT over d[0], d[stride], ... d[7 * stride]. The row pass scales
// the outputs by 2^kDctPass1Bits; the column pass removes that scale and the factor 8 of
// the unnormalised transform, giving coefficients on the T.81 scale.
template <bool kColumnPass>
inline void fdct_1d(int* d, int stride) {
  constexpr int kDescale = kColumnPass ? kDctConstBits + kDctPass1Bits + 3 : kDctConstBits - kDctPass1Bits;
  const int tmp0 = d[0] + d[7 * stride], tmp7 = d[0] - d[7 * stride];
  const int tmp1 = d[stride] + d[6 * stride], tmp6 = d[stride] - d[6 * stride];
  const int tmp2 = d[2 * stride] + d[5 * stride], tmp5 = d[2 * stride] - d[5 * stride];
  const int tmp3 = d[3 * stride] + d[4 * stride], tmp4 = d[3 * stride] - d[4 * stride];

  const int tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  const int tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  if constexpr (kColumnPass) {
    d[0] = descale(tmp10 + tmp11, kDctPass1Bits + 3);
    d[4 * stride] = descale(tmp10 - tmp11, kDctPass1Bits + 3);
  } else {
    d[0] = (tmp10 + tmp11) * (1 << kDctPass1Bits);
    d[4 * stride] = (tmp10 - tmp11) * (1 << kDctPass1Bits);
  }
  const int z1 = (tmp12 + tmp13) * FIX_0_541196100;
  d[2 * stride] = descale(z1 + tmp13 * FIX_0_765366865, kDescale);
  d[6 * stride] = descale(z1 - tmp12 * FIX_1_847759065, kDescale);

  const int z5 = (tmp4 + tmp5 + tmp6 + tmp7) * FIX_1_175875602;
  const int a = -(tmp4 + tmp7) * FIX_0_899976223;
  const int b = -(tmp5 + tmp6) * FIX_2_562915447;
  const int c = z5 - (tmp4 + tmp6) * FIX_1_961570560;
  const int e = z5 - (tmp5 + tmp7) * FIX_0_390180644;
  d[7 * stride] = descale(tmp4 * FIX_0_298631336 + a + c, kDescale);
  d[5 * stride] = descale(tmp5 * FIX_2_053119869 + b + e, kDescale);
  d[3 * stride] = descale(tmp6 * FIX_3_072711026 + b + c, kDescale);
  d[stride] = descale(tmp7 * FIX_1_501321110 + a + e, kDescale);
}

// Forward DCT of 64 level-shifted samples, row-major, in place.
void forward_dct(int* block) {
  for (int row = 0; row < 8; row++) fdct_1d<false>(block + row * 8, 1);
  for (int col = 0; col < 8; col++) fdct_1d<true>(block + col, 8);
}

// Number of bits of a magnitude (the T.81 "SSSS" category).
constexpr int category(int value) { return std::bit_width(static_cast<unsigned>(value < 0 ? -value : value)); }

// The extra bits that follow a category: the value, or for negative values its one's
// complement, in `size` bits.
constexpr std::uint32_t extra_bits(int value, int size) {
  const int bits = value < 0 ? value - 1 : value;
  return static_cast<std::uint32_t>(bits) & ((1u << size) - 1);
}

// The category and extra bits of every value a quantised coefficient (at most 1024 and a
// little rounding in magnitude) or a difference of two DC coefficients can take: the
// category in the top four bits, the extra bits below.
constexpr int kMaxCodedValue = 2048;
struct coded_values {
  std::uint16_t code[2 * kMaxCodedValue + 1];
};
constexpr coded_values make_coded_values() {
  coded_values t{};
  for (int value = -kMaxCodedValue; value <= kMaxCodedValue; value++) {
    const int size = category(value);
    t.code[value + kMaxCodedValue] = static_cast<std::uint16_t>(size << 12 | extra_bits(value, size));
  }
  return t;
}
inline constexpr coded_values kCodedValues = make_coded_values();

// The category and the extra bits of a value, as a pair.
inline std::pair<int, std::uint32_t> coded_value(int value) {
  const unsigned code = kCodedValues.code[value + kMaxCodedValue];
  return {static_cast<int>(code >> 12), code & 0xFFFu};
}

// Calls code(symbol, extra bits) for the AC symbols of a block (non_zero
// with bit k set for a non-zero coefficient at zig-zag position k > 0; coded(k) gives the
// category and extra bits of that coefficient as a pair): a ZRL for each run of 16 zeros,
// the run/size symbol of each non-zero coefficient, and an end of block unless the last
// coefficient is non-zero.
template <typename Coded, typename Code>
inline void for_each_ac_symbol(std::uint64_t non_zero, Coded coded, Code code) {
  int last = 0;  // the previous non-zero coefficient (or the DC)
  for (; non_zero; non_zero &= non_zero - 1) {
    const int k = std::countr_zero(non_zero);
    int run = k - last - 1;
    for (; run >= 16; run -= 16) code(0xF0, 0u);
    const auto [size, bits] = coded(k);
    code((run << 4) | size, bits);
    last = k;
  }
  if (last < 63) code(0x00, 0u);  // end of block
}

// Sets n samples, most often a single one.
inline void fill_run(std::uint8_t* dest, std::uint8_t value, std::size_t n) {
  if (n == 1)
    *dest = value;
  else
    std::memset(dest, value, n);
}

// The end of the run of pixels from x on that have the colour of pixel x (the first three
// bytes; a fourth byte is ignored). Four-byte pixels are compared as one word.
template <int kBytesPerPixel>
int run_end(const std::uint8_t* row, int x, int width) {
  const std::uint8_t* first = row + x * kBytesPerPixel;
  const std::uint8_t* p = first + kBytesPerPixel;
  int end = x + 1;
  if constexpr (kBytesPerPixel == 4) {
    // Two pixels at a time, then possibly one more. A mask keeps the colour bytes.
    constexpr bool kLittle = std::endian::native == std::endian::little;
    constexpr std::uint32_t kColour = kLittle ? 0x00FFFFFFu : 0xFFFFFF00u;
    constexpr std::uint64_t kTwoColours = kColour * 0x0000000100000001u;
    std::uint32_t colour;
    std::memcpy(&colour, first, 4);
    for (; end + 2 <= width; end += 2, p += 8) {
      std::uint64_t pixels;
      std::memcpy(&pixels, p, 8);
      if ((pixels ^ colour * 0x0000000100000001u) & kTwoColours) break;
    }
    if (end < width) {
      std::uint32_t pixel;
      std::memcpy(&pixel, p, 4);
      if (((pixel ^ colour) & kColour) == 0) end++;
    }
  } else {
    for (; end < width && p[0] == first[0] && p[1] == first[1] && p[2] == first[2]; end++) p += kBytesPerPixel;
  }
  return end;
}

// Whether all width x height samples at src are equal (width a multiple of 8).
bool is_flat(const std::uint8_t* src, std::size_t stride, int width, int height) {
  const std::uint64_t pattern = 0x0101010101010101u * src[0];
  for (int r = 0; r < height; r++, src += stride) {
    std::uint64_t differences = 0;  // one test a row: a photo's block fails at its first row
    for (int x = 0; x < width; x += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, src + x, 8);
      differences |= eight ^ pattern;
    }
    if (differences) return false;
  }
  return true;
}

// The level-shifted samples of a block: the 8x8 samples at src, or the means of the
// horizontal pairs or the 2x2 squares of the 16x8 or 16x16 samples there.
void load_block(const std::uint8_t* src, std::size_t stride, int horizontal, int vertical, int* samples) {
  for (int r = 0; r < 8; r++) {
    int* out = samples + r * 8;
    if (vertical == 2) {
      // 2x2 mean with a bias of 0 or 2 alternating like a checkerboard, so that the
      // rounding does not drift the colour in either direction.
      const std::uint8_t* a = src + 2 * r * stride;
      const std::uint8_t* b = a + stride;
      for (int c = 0; c < 8; c++)
        out[c] = ((a[2 * c] + a[2 * c + 1] + b[2 * c] + b[2 * c + 1] + ((r + c) & 1) * 2) >> 2) - 128;
    } else if (horizontal == 2) {
      const std::uint8_t* a = src + r * stride;
      for (int c = 0; c < 8; c++) out[c] = ((a[2 * c] + a[2 * c + 1]) >> 1) - 128;
    } else {
      const std::uint8_t* a = src + r * stride;
      for (int c = 0; c < 8; c++) out[c] = a[c] - 128;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Output streams

memory_stream::memory_stream(void* buf, int capacity)
    : buf_(static_cast<unsigned char*>(buf)), capacity_(capacity > 0 ? capacity : 0) {}

bool memory_stream::put_buf(const void* buf, int len) {
  if (len < 0 || len > capacity_ - size_) return false;
  std::memcpy(buf_ + size_, buf, static_cast<std::size_t>(len));
  size_ += len;
  return true;
}

cfile_stream::~cfile_stream() { close(); }

bool cfile_stream::open(const char* file_name) {
  close();
  file_ = std::fopen(file_name, "wb");
  return file_ != nullptr;
}

bool cfile_stream::close() {
  if (!file_) return false;
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
}

bool cfile_stream::put_buf(const void* buf, int len) {
  if (!file_ || len < 0) return false;
  return std::fwrite(buf, 1, static_cast<std::size_t>(len), file_) == static_cast<std::size_t>(len);
}

// ---------------------------------------------------------------------------------------
// Encoder set-up

bool jpeg_encoder::init(output_stream* stream, int width, int height, int channels, const params& p) {
  deinit();
  if (!stream || width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) return false;
  if (channels != 1 && channels != 3 && channels != 4) return false;
  if (p.quality < 1 || p.quality > 100 || p.subsampling < Y_ONLY || p.subsampling > H2V2) return false;

  stream_ = stream;
  params_ = p;
  width_ = width;
  height_ = height;
  bytes_per_pixel_ = channels;
  num_components_ = p.subsampling == Y_ONLY ? 1 : 3;
  comp_h_[0] = p.subsampling == H2V1 || p.subsampling == H2V2 ? 2 : 1;
  comp_v_[0] = p.subsampling == H2V2 ? 2 : 1;
  comp_h_[1] = comp_h_[2] = comp_v_[1] = comp_v_[2] = 1;
  mcu_w_ = comp_h_[0] * 8;
  mcu_h_ = comp_v_[0] * 8;
  aligned_width_ = (width + mcu_w_ - 1) / mcu_w_ * mcu_w_;

  const std::size_t ring_size = static_cast<std::size_t>(mcu_h_) * aligned_width_ * num_components_;
  rows_.reset(new (std::nothrow) std::uint8_t[ring_size]);
  if (!rows_) return false;

  compute_quant_table(0, kAnnexKLuma);
  compute_quant_table(1, p.no_chroma_discrimination ? kAnnexKLuma : kAnnexKChroma);

  out_ = {};
  all_writes_ok_ = true;
  if (p.two_pass) {
    std::memset(counts_, 0, sizeof(counts_));
    pass_ = kPassCount;
    std::fill(std::begin(last_dc_), std::end(last_dc_), 0);
    rows_in_mcu_row_ = rows_fed_ = 0;
  } else {
    load_standard_huffman_tables();
    start_emit_pass();
  }
  return all_writes_ok_;
}

void jpeg_encoder::deinit() {
  rows_.reset();
  pass_ = kPassNotStarted;
}

// Scales an Annex K table by the quality factor (50 keeps it as it is) and stores it in
// zig-zag order, and in natural order the values the division by its entries uses.
void jpeg_encoder::compute_quant_table(int table, const std::uint8_t* annex_k_table) {
  const int q = params_.quality;
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  for (int k = 0; k < 64; k++) {
    const int i = zigzag_to_natural[k];
    const int entry = std::clamp((annex_k_table[i] * scale + 50) / 100, 1, 255);
    quant_[table][k] = static_cast<std::uint8_t>(entry);
    jpeg_simd::set_divisor(divisors_[table], i, entry);
  }
  // A flat block's transform is 8 times its level-shifted sample, in the DC alone.
  for (int value = 0; value < 256; value++)
    flat_dc_[table][value] = static_cast<std::int16_t>(quantize(8 * (value - 128), table, 0));
}

void jpeg_encoder::load_standard_huffman_tables() {
  make_huffman_codes(kTableDcLuma, kDcLumaBits, kDcValues);
  make_huffman_codes(kTableAcLuma, kAcLumaBits, kAcLumaValues);
  make_huffman_codes(kTableDcChroma, kDcChromaBits, kDcValues);
  make_huffman_codes(kTableAcChroma, kAcChromaBits, kAcChromaValues);
}

// Assigns the canonical codes of T.81 Annex C to the symbols, given the number of codes
// of each length 1..16 and the symbols in order of code length. A symbol's low four bits
// are the number of extra bits that follow its code (its category, or the size in a
// run/size symbol), which the table entry makes room for.
void jpeg_encoder::make_huffman_codes(int table, const std::uint8_t* bits, const std::uint8_t* values) {
  std::memset(huff_code_[table], 0, sizeof(huff_code_[table]));
  huff_bits_[table][0] = 0;
  std::uint32_t code = 0;
  int n = 0;
  for (int length = 1; length <= 16; length++) {
    huff_bits_[table][length] = bits[length - 1];
    for (int i = 0; i < bits[length - 1]; i++, n++) {
      huff_values_[table][n] = values[n];
      const int extra = values[n] & 15;
      huff_code_[table][values[n]] = (code++ << extra) << 5 | static_cast<std::uint32_t>(length + extra);
    }
    code <<= 1;
  }
}

// Builds a Huffman table for the symbol counts of the first pass (T.81 Annex K.2): code
// lengths from the usual pairing of the two rarest nodes, with one reserved symbol so that
// no code consists of 1-bits only, then lengths above 16 folded back.
void jpeg_encoder::optimize_huffman_table(int table) {
  constexpr int kSymbols = 257;  // 256 symbols and the reserved one
  std::uint64_t freq[kSymbols];
  int code_size[kSymbols] = {};
  int next_in_tree[kSymbols];
  for (int i = 0; i < 256; i++) freq[i] = counts_[table][i];
  freq[256] = 1;
  std::fill(std::begin(next_in_tree), std::end(next_in_tree), -1);

  for (;;) {
    // The two nodes with the smallest non-zero frequency; ties go to the larger index.
    int v1 = -1, v2 = -1;
    for (int i = 0; i < kSymbols; i++) {
      if (freq[i] == 0) continue;
      if (v1 < 0 || freq[i] <= freq[v1]) {
        v2 = v1;
        v1 = i;
      } else if (v2 < 0 || freq[i] <= freq[v2]) {
        v2 = i;
      }
    }
    if (v2 < 0) break;
    freq[v1] += freq[v2];
    freq[v2] = 0;
    for (int v = v1;; v = next_in_tree[v]) {
      code_size[v]++;
      if (next_in_tree[v] < 0) {
        next_in_tree[v] = v2;
        break;
      }
    }
    for (int v = v2; v >= 0; v = next_in_tree[v]) code_size[v]++;
  }

  int count_of_length[kSymbols + 1] = {};
  int longest = 0;
  for (int i = 0; i < kSymbols; i++) {
    if (code_size[i] == 0) continue;
    count_of_length[code_size[i]]++;
    longest = std::max(longest, code_size[i]);
  }
  // Annex K.3: move pairs of codes that are too long up the tree.
  for (int length = longest; length > 16; length--) {
    while (count_of_length[length] > 0) {
      int j = length - 2;
      while (count_of_length[j] == 0) j--;
      count_of_length[length] -= 2;
      count_of_length[length - 1]++;
      count_of_length[j + 1] += 2;
      count_of_length[j]--;
    }
  }
  // Drop the reserved symbol, which sorts last among the longest codes.
  int last = std::min(longest, 16);
  while (count_of_length[last] == 0) last--;
  count_of_length[last]--;

  std::uint8_t bits[16];
  for (int length = 1; length <= 16; length++) bits[length - 1] = static_cast<std::uint8_t>(count_of_length[length]);
  std::uint8_t values[256];
  int n = 0;
  for (int length = 1; length <= longest; length++)
    for (int symbol = 0; symbol < 256; symbol++)
      if (code_size[symbol] == length) values[n++] = static_cast<std::uint8_t>(symbol);
  make_huffman_codes(table, bits, values);
}

// Writes the headers and starts the pass that produces the file.
void jpeg_encoder::start_emit_pass() {
  pass_ = kPassEmit;
  std::fill(std::begin(last_dc_), std::end(last_dc_), 0);
  out_.bits = 0;
  out_.count = 0;
  rows_in_mcu_row_ = rows_fed_ = 0;
  emit_headers();
}

// ---------------------------------------------------------------------------------------
// Headers

void jpeg_encoder::emit_marker(int marker) {
  emit_byte(0xFF);
  emit_byte(static_cast<std::uint8_t>(marker));
}

void jpeg_encoder::emit_word(int word) {
  emit_byte(static_cast<std::uint8_t>(word >> 8));
  emit_byte(static_cast<std::uint8_t>(word));
}

void jpeg_encoder::emit_dqt(int table) {
  emit_marker(DQT);
  emit_word(2 + 1 + 64);
  emit_byte(static_cast<std::uint8_t>(table));  // 8-bit entries, table id
  for (int k = 0; k < 64; k++) emit_byte(quant_[table][k]);
}

void jpeg_encoder::emit_dht(int table) {
  const bool ac = table == kTableAcLuma || table == kTableAcChroma;
  const int id = table >= kTableDcChroma ? 1 : 0;
  int count = 0;
  for (int length = 1; length <= 16; length++) count += huff_bits_[table][length];
  emit_marker(DHT);
  emit_word(2 + 1 + 16 + count);
  emit_byte(static_cast<std::uint8_t>((ac ? 0x10 : 0x00) | id));
  for (int length = 1; length <= 16; length++) emit_byte(huff_bits_[table][length]);
  for (int i = 0; i < count; i++) emit_byte(huff_values_[table][i]);
}

void jpeg_encoder::emit_headers() {
  emit_marker(SOI);

  static constexpr std::uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  emit_marker(APP0);
  emit_word(2 + sizeof(kJfif));
  for (std::uint8_t b : kJfif) emit_byte(b);

  emit_dqt(0);
  if (num_components_ == 3) emit_dqt(1);

  emit_marker(SOF0);
  emit_word(8 + 3 * num_components_);
  emit_byte(8);
  emit_word(height_);
  emit_word(width_);
  emit_byte(static_cast<std::uint8_t>(num_components_));
  for (int c = 0; c < num_components_; c++) {
    emit_byte(static_cast<std::uint8_t>(c + 1));
    emit_byte(static_cast<std::uint8_t>(comp_h_[c] * 16 + comp_v_[c]));
    emit_byte(c == 0 ? 0 : 1);
  }

  emit_dht(kTableDcLuma);
  emit_dht(kTableAcLuma);
  if (num_components_ == 3) {
    emit_dht(kTableDcChroma);
    emit_dht(kTableAcChroma);
  }

  emit_marker(SOS);
  emit_word(6 + 2 * num_components_);
  emit_byte(static_cast<std::uint8_t>(num_components_));
  for (int c = 0; c < num_components_; c++) {
    emit_byte(static_cast<std::uint8_t>(c + 1));
    emit_byte(c == 0 ? 0x00 : 0x11);
  }
  emit_byte(0);   // spectral selection start
  emit_byte(63);  // spectral selection end
  emit_byte(0);   // successive approximation
}

// ---------------------------------------------------------------------------------------
// Rows in

bool jpeg_encoder::process_scanline(const void* row) {
  if ((pass_ != kPassCount && pass_ != kPassEmit) || !all_writes_ok_) return false;
  if (!row) return end_pass();
  if (rows_fed_ == height_) return false;
  load_row(static_cast<const std::uint8_t*>(row));
  rows_fed_++;
  if (++rows_in_mcu_row_ == mcu_h_) {
    code_mcu_row();
    rows_in_mcu_row_ = 0;
  }
  return all_writes_ok_;
}

// Converts one input row to the output colour space into the next row of the ring,
// padding it on the right to the MCU-aligned width with its last pixel. A screen is made
// of runs of equal pixels: each run is converted once.
void jpeg_encoder::load_row(const std::uint8_t* src) {
  const std::size_t plane = static_cast<std::size_t>(mcu_h_) * aligned_width_;
  std::uint8_t* y = rows_.get() + static_cast<std::size_t>(rows_in_mcu_row_) * aligned_width_;
  std::uint8_t* cb = num_components_ == 3 ? y + plane : nullptr;
  std::uint8_t* cr = num_components_ == 3 ? cb + plane : nullptr;
  const int bpp = bytes_per_pixel_;

  if (bpp == 1) {
    std::memcpy(y, src, static_cast<std::size_t>(width_));
    if (cb) {
      std::memset(cb, 128, static_cast<std::size_t>(aligned_width_));
      std::memset(cr, 128, static_cast<std::size_t>(aligned_width_));
    }
  } else if (cb && jpeg_simd::vector_enabled()) {
    // The vector kernel converts all but the stretches of 16 pixels that repeat the pixel
    // before them, which take its converted colour.
    constexpr int kStretch = 16;
    auto convert = [&](int from, int to) {
      if (from < to) jpeg_simd::rgb_to_ycc(src + from * bpp, bpp, to - from, y + from, cb + from, cr + from);
    };
    int converted = 0;  // the pixels before this one are done
    for (int x = kStretch; bpp == 4 && x + kStretch <= width_; x += kStretch) {
      if (run_end<4>(src, x - 1, x + kStretch) < x + kStretch) continue;
      convert(converted, x);
      std::memset(y + x, y[x - 1], kStretch);
      std::memset(cb + x, cb[x - 1], kStretch);
      std::memset(cr + x, cr[x - 1], kStretch);
      converted = x + kStretch;
    }
    convert(converted, width_);
  } else {
    for (int x = 0; x < width_;) {
      const std::uint8_t* p = src + x * bpp;
      const int r = p[0], g = p[1], b = p[2];
      const int end = bpp == 4 ? run_end<4>(src, x, width_) : run_end<3>(src, x, width_);
      const auto luma = static_cast<std::uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
      const auto blue = static_cast<std::uint8_t>(std::min(((-11059 * r - 21709 * g + 32768 * b + 32768) >> 16) + 128, 255));
      const auto red = static_cast<std::uint8_t>(std::min(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128, 255));
      const std::size_t run = static_cast<std::size_t>(end - x);
      fill_run(y + x, luma, run);
      if (cb) {
        fill_run(cb + x, blue, run);
        fill_run(cr + x, red, run);
      }
      x = end;
    }
  }

  for (int c = 0; c < num_components_; c++) {
    std::uint8_t* p = y + c * plane;
    std::fill(p + width_, p + aligned_width_, p[width_ - 1]);
  }
}

bool jpeg_encoder::end_pass() {
  if (rows_fed_ != height_) return false;
  if (rows_in_mcu_row_ > 0) {
    // Repeat the last row down to the MCU height.
    const std::size_t plane = static_cast<std::size_t>(mcu_h_) * aligned_width_;
    for (int c = 0; c < num_components_; c++) {
      std::uint8_t* p = rows_.get() + c * plane;
      const std::uint8_t* last = p + static_cast<std::size_t>(rows_in_mcu_row_ - 1) * aligned_width_;
      for (int r = rows_in_mcu_row_; r < mcu_h_; r++)
        std::memcpy(p + static_cast<std::size_t>(r) * aligned_width_, last, static_cast<std::size_t>(aligned_width_));
    }
    code_mcu_row();
    rows_in_mcu_row_ = 0;
  }

  if (pass_ == kPassCount) {
    optimize_huffman_table(kTableDcLuma);
    optimize_huffman_table(kTableAcLuma);
    if (num_components_ == 3) {
      optimize_huffman_table(kTableDcChroma);
      optimize_huffman_table(kTableAcChroma);
    }
    start_emit_pass();
  } else {
    put_bits(out_, 0x7F, 7);  // pad the last byte with 1-bits
    stage_whole_bytes(out_);
    emit_marker(EOI);
    flush_staging();
    pass_ = kPassFinished;
  }
  return all_writes_ok_;
}

// ---------------------------------------------------------------------------------------
// Blocks

void jpeg_encoder::code_mcu_row() {
  const std::size_t plane = static_cast<std::size_t>(mcu_h_) * aligned_width_;
  const std::size_t stride = static_cast<std::size_t>(aligned_width_);
  const bool vector = jpeg_simd::vector_enabled();
  for (int mcu_x = 0; mcu_x < aligned_width_; mcu_x += mcu_w_) {
    // The MCU's blocks in coding order: the luminance blocks, then a block for each chroma
    // component (the means of the MCU's samples for subsampled chroma).
    block blocks[kMaxBlocksInMcu];
    int count = 0;
    for (int v = 0; v < comp_v_[0]; v++)
      for (int h = 0; h < comp_h_[0]; h++) blocks[count++] = {rows_.get() + v * 8 * stride + mcu_x + h * 8, 1, 1, 0};
    for (int comp = 1; comp < num_components_; comp++)
      blocks[count++] = {rows_.get() + comp * plane + mcu_x, comp_h_[0], comp_v_[0], comp};
    if (vector) {
      code_blocks_vector(blocks, count);
    } else {
      for (int i = 0; i < count; i++) code_block(blocks[i]);
    }
  }
}

// Whether the samples a block is formed from are all equal: its transform is then a DC
// coefficient alone.
bool jpeg_encoder::is_flat_block(const block& b) const {
  const auto stride = static_cast<std::size_t>(aligned_width_);
  // A whole block, the most common, with the row width known to the compiler.
  if (b.horizontal == 1 && b.vertical == 1) return is_flat(b.src, stride, 8, 8);
  return is_flat(b.src, stride, 8 * b.horizontal, 8 * b.vertical);
}

// Divides a coefficient (natural position i) by its quantisation step, rounding the
// magnitude to nearest, by the division the vector kernel makes.
inline int jpeg_encoder::quantize(int coefficient, int table, int i) const {
  const jpeg_simd::divisors& steps = divisors_[table];
  const unsigned magnitude = static_cast<unsigned>(coefficient < 0 ? -coefficient : coefficient) + steps.half_step[i];
  const int q = jpeg_simd::divide(magnitude, steps, i);
  return coefficient < 0 ? -q : q;
}

// Forms, transforms, quantises and codes one block with the scalar code: 8x8 samples, or
// for subsampled chroma the means of each horizontal pair or 2x2 square.
void jpeg_encoder::code_block(const block& b) {
  if (is_flat_block(b)) {
    code_flat_block(b.src[0], b.component);
    return;
  }
  const int table = b.component == 0 ? 0 : 1;
  // The quantised coefficients in natural order, with a bit per non-zero AC coefficient
  // at its zig-zag position: the coding then jumps from one non-zero coefficient to the next.
  int coefficients[64];
  load_block(b.src, static_cast<std::size_t>(aligned_width_), b.horizontal, b.vertical, coefficients);
  forward_dct(coefficients);
  std::uint64_t non_zero = 0;
  for (int i = 0; i < 64; i++) coefficients[i] = quantize(coefficients[i], table, i);
  for (int k = 1; k < 64; k++) non_zero |= static_cast<std::uint64_t>(coefficients[zigzag_to_natural[k]] != 0) << k;
  code_coefficients(coefficients, non_zero, b.component);
}

// The same for the blocks of an MCU with the vector kernel, which transforms two blocks
// of a kind (luminance or chroma) at a time.
void jpeg_encoder::code_blocks_vector(const block* blocks, int count) {
  std::int16_t coefficients[kMaxBlocksInMcu][64];
  std::uint64_t non_zero[kMaxBlocksInMcu];
  bool flat[kMaxBlocksInMcu];
  int waiting = -1;  // a block not yet transformed, waiting for another of its kind
  auto transform = [&](int first, int second) {
    const block& b = blocks[first];
    const std::uint8_t* const src[2] = {b.src, blocks[second].src};
    std::int16_t* const out[2] = {coefficients[first], coefficients[second]};
    std::uint64_t pair_non_zero[2];
    jpeg_simd::quantized_blocks(src, aligned_width_, b.horizontal, b.vertical, divisors_[b.component == 0 ? 0 : 1],
                                out, pair_non_zero);
    non_zero[first] = pair_non_zero[0];
    non_zero[second] = pair_non_zero[1];
  };
  for (int i = 0; i < count; i++) {
    flat[i] = is_flat_block(blocks[i]);
    if (flat[i]) continue;
    if (waiting >= 0 && (blocks[waiting].component == 0) == (blocks[i].component == 0)) {
      transform(waiting, i);
      waiting = -1;
    } else {
      if (waiting >= 0) transform(waiting, waiting);
      waiting = i;
    }
  }
  if (waiting >= 0) transform(waiting, waiting);
  for (int i = 0; i < count; i++) {
    if (flat[i])
      code_flat_block(blocks[i].src[0], blocks[i].component);
    else
      code_coefficients(coefficients[i], non_zero[i], blocks[i].component);
  }
}

// Codes (or, in the first pass, counts) the DC and the AC symbols of a block of
// quantised coefficients in natural order, non_zero marking its non-zero AC
// coefficients at their zig-zag positions.
template <typename Coefficient>
void jpeg_encoder::code_coefficients(const Coefficient* coefficients, std::uint64_t non_zero, int component) {
  auto coded = [coefficients](int k) { return coded_value(coefficients[zigzag_to_natural[k]]); };
  const int ac_table = component == 0 ? kTableAcLuma : kTableAcChroma;
  const auto [dc_table, dc_symbol, dc_bits] = code_dc(coefficients[0], component);
  if (pass_ == kPassCount) {
    counts_[dc_table][dc_symbol]++;
    for_each_ac_symbol(non_zero, coded, [&](int symbol, std::uint32_t) { counts_[ac_table][symbol]++; });
    return;
  }
  // The bits gather in a local writer, which the stores of the bytes cannot alias.
  bit_writer out = out_;
  put_code(out, huff_code_[dc_table][dc_symbol], dc_bits);
  const std::uint32_t* ac_codes = huff_code_[ac_table];
  bool second = true;  // whether this code is the second since the bytes were staged
  for_each_ac_symbol(non_zero, coded, [this, &out, &second, ac_codes](int symbol, std::uint32_t extra) {
    put_code(out, ac_codes[symbol], extra);
    if (second) stage_whole_bytes(out);
    second = !second;
  });
  stage_whole_bytes(out);
  out_ = out;
}

// Codes a block whose samples all equal value: the transform would give a DC coefficient
// of 8 times the level-shifted sample and no AC energy, so only the DC and an end of
// block are coded.
void jpeg_encoder::code_flat_block(int value, int component) {
  const int ac_table = component == 0 ? kTableAcLuma : kTableAcChroma;
  const auto [dc_table, dc_symbol, dc_bits] = code_dc(flat_dc_[component == 0 ? 0 : 1][value], component);
  if (pass_ == kPassCount) {
    counts_[dc_table][dc_symbol]++;
    counts_[ac_table][0x00]++;
    return;
  }
  bit_writer out = out_;
  put_code(out, huff_code_[dc_table][dc_symbol], dc_bits);
  put_code(out, huff_code_[ac_table][0x00], 0);
  stage_whole_bytes(out);
  out_ = out;
}

// The Huffman table, symbol (the category) and extra bits that code the difference of a
// block's DC coefficient from the last of its component, which it becomes.
inline jpeg_encoder::dc_code jpeg_encoder::code_dc(int dc, int component) {
  const int diff = dc - last_dc_[component];
  last_dc_[component] = dc;
  const auto [size, bits] = coded_value(diff);
  return {component == 0 ? kTableDcLuma : kTableDcChroma, size, bits};
}

// ---------------------------------------------------------------------------------------
// Bits and bytes out

// Appends to the bits of a writer (out_ or a copy of it) a code of huff_code_ and the
// extra bits that follow it (at most 16 + 11 bits together).
inline void jpeg_encoder::put_code(bit_writer& out, std::uint32_t code, std::uint32_t extra) {
  put_bits(out, (code >> 5) | extra, static_cast<int>(code & 31));
}

// Appends length bits of value, most significant first. The writer holds up to 64 bits:
// its whole bytes must leave (stage_whole_bytes) before it could overflow.
inline void jpeg_encoder::put_bits(bit_writer& out, std::uint32_t value, int length) {
  out.bits = (out.bits << length) | value;
  out.count += length;
}

// Stages the whole bytes of a writer's bits (at most seven) at once, without a test of
// their number: they go to the top of word, zero bytes below (which are staged but not
// counted). Called after every code or two, so that every byte of the rows fed so far
// reaches the staging buffer (a row's result tells whether the writes succeeded).
inline void jpeg_encoder::stage_whole_bytes(bit_writer& out) {
  const int whole = out.count >> 3;
  const std::uint64_t word = ((out.bits >> (out.count & 7)) << 1) << (63 - 8 * whole);
  out.count &= 7;
  constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
  const std::uint64_t inverted = ~word;  // FF bytes become zero bytes
  if (((inverted - kEveryByte) & ~inverted & (kEveryByte << 7)) == 0 && out.staged + 8 < kStagingSize) {
    // The common case at once: nothing to stuff, and the staging buffer does not fill up.
    for (int i = 0; i < 8; i++) staging_[out.staged + i] = static_cast<std::uint8_t>(word >> (56 - 8 * i));
    out.staged += whole;
    return;
  }
  out_.staged = out.staged;
  emit_data_bytes(word, whole);
  out.staged = out_.staged;
}

// Stages the first count bytes of word, from its top, one at a time: 0xFF bytes are
// stuffed, and the staging buffer may fill up. Kept out of the coding loop, which takes
// it rarely.
[[gnu::noinline]] void jpeg_encoder::emit_data_bytes(std::uint64_t word, int count) {
  for (int i = 0; i < count; i++) emit_data_byte(static_cast<std::uint8_t>(word >> (56 - 8 * i)));
}

// A byte of entropy-coded data: 0xFF is followed by a stuffed 0x00.
void jpeg_encoder::emit_data_byte(std::uint8_t byte) {
  emit_byte(byte);
  if (byte == 0xFF) emit_byte(0);
}

void jpeg_encoder::emit_byte(std::uint8_t byte) {
  staging_[out_.staged++] = byte;
  if (out_.staged == kStagingSize) flush_staging();
}

void jpeg_encoder::flush_staging() {
  if (out_.staged > 0 && all_writes_ok_) all_writes_ok_ = stream_->put_buf(staging_, out_.staged);
  out_.staged = 0;
}

// ---------------------------------------------------------------------------------------
// One-call entries

namespace {

bool compress(output_stream& stream, int width, int height, int channels, const unsigned char* image_data,
              const params& p) {
  if (!image_data) return false;
  jpeg_encoder encoder;
  if (!encoder.init(&stream, width, height, channels, p)) return false;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
  for (int pass = 0; pass < encoder.total_passes(); pass++) {
    for (int y = 0; y < height; y++)
      if (!encoder.process_scanline(image_data + y * row_bytes)) return false;
    if (!encoder.process_scanline(nullptr)) return false;
  }
  return encoder.finished();
}

}  // namespace

bool compress_image_to_jpeg_file_in_memory(void* buf, int& size, int width, int height, int channels,
                                           const unsigned char* image_data, const params& p) {
  const int capacity = size;
  size = 0;
  if (!buf || capacity <= 0) return false;
  memory_stream stream(buf, capacity);
  if (!compress(stream, width, height, channels, image_data, p)) return false;
  size = stream.size();
  return true;
}

bool compress_image_to_jpeg_file(const char* file_name, int width, int height, int channels,
                                 const unsigned char* image_data, const params& p) {
  cfile_stream stream;
  if (!file_name || !stream.open(file_name)) return false;
  const bool ok = compress(stream, width, height, channels, image_data, p);
  return stream.close() && ok;
}

}  // namespace jpge
