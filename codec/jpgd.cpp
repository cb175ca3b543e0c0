#include "codec/jpgd.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/jpeg_common.h"
#include "codec/jpeg_simd.h"

namespace jpgd {

using namespace jpeg_common;

namespace {

constexpr int kSoiSearchLimit = 4096;
constexpr int kMaxBlocksPerMcuRow = 8192;
constexpr int kMaxSuccessiveApproximation = 13;

inline std::uint8_t clamp_sample(int v) {
  if (static_cast<unsigned>(v) <= 255) return static_cast<std::uint8_t>(v);  // the common case
  return v < 0 ? 0 : 255;
}

// The signed value of `size` extra bits (T.81 F.2.2.1: EXTEND).
inline int extend(int bits, int size) {
  if (size == 0) return 0;
  const int negative = 1 - (bits >> (size - 1));  // the top bit is clear (without a branch)
  return bits - negative * ((1 << size) - 1);
}

// The eight bytes at p as a number, the first byte at the top.
inline std::uint64_t load_big_endian(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

bool is_unsupported_frame(int marker) {
  return marker >= 0xC3 && marker <= 0xCF && marker != DHT && marker != DAC && marker != 0xC8;
}

// ---------------------------------------------------------------------------------------
// Inverse transforms. The arithmetic is modulo 2^32: the coefficients of a real image stay
// far from the limits, while corrupt ones must not overflow signed integers; the final
// clamp to 0..255 keeps whatever they produce harmless.

using wrap = std::uint32_t;

inline int descale_wrapped(wrap x, int n) { return static_cast<std::int32_t>(x + (wrap{1} << (n - 1))) >> n; }

// One 8-point inverse DCT (Loeffler-Ligtenberg-Moschytz) of in[0], in[stride], ...; the
// inputs from index kNonZero on are known to be zero.
template <int kNonZero>
inline void idct_1d(const wrap* in, int stride, wrap out[8]) {
  auto x = [&](int i) { return i < kNonZero ? in[i * stride] : wrap{0}; };
  const wrap z1 = (x(2) + x(6)) * FIX_0_541196100;
  const wrap even2 = z1 - x(6) * FIX_1_847759065;
  const wrap even3 = z1 + x(2) * FIX_0_765366865;
  const wrap even0 = (x(0) + x(4)) << kDctConstBits;
  const wrap even1 = (x(0) - x(4)) << kDctConstBits;
  const wrap tmp10 = even0 + even3, tmp13 = even0 - even3;
  const wrap tmp11 = even1 + even2, tmp12 = even1 - even2;

  const wrap z5 = (x(7) + x(5) + x(3) + x(1)) * FIX_1_175875602;
  const wrap a = -(x(7) + x(1)) * FIX_0_899976223;
  const wrap b = -(x(5) + x(3)) * FIX_2_562915447;
  const wrap c = z5 - (x(7) + x(3)) * FIX_1_961570560;
  const wrap e = z5 - (x(5) + x(1)) * FIX_0_390180644;
  const wrap odd0 = x(7) * FIX_0_298631336 + a + c;
  const wrap odd1 = x(5) * FIX_2_053119869 + b + e;
  const wrap odd2 = x(3) * FIX_3_072711026 + b + c;
  const wrap odd3 = x(1) * FIX_1_501321110 + a + e;

  out[0] = tmp10 + odd3;
  out[7] = tmp10 - odd3;
  out[1] = tmp11 + odd2;
  out[6] = tmp11 - odd2;
  out[2] = tmp12 + odd1;
  out[5] = tmp12 - odd1;
  out[3] = tmp13 + odd0;
  out[4] = tmp13 - odd0;
}

// 8x8 inverse DCT of dequantised coefficients (natural order) into samples. kNonZero = 4
// is the reduced variant for blocks whose coefficients lie in the top-left 4x4; it gives
// the same samples as the full transform.
template <int kNonZero>
void idct_8x8(const wrap* coef, const wrap* column_ac, std::uint8_t* dest, int stride) {
  wrap work[64];
  wrap out[8];
  bool any_ac = false;    // a coefficient beyond the first row
  bool flat_rows = true;  // no coefficient beyond the first column
  for (int col = 0; col < kNonZero; col++) {
    const wrap* in = coef + col;
    const bool ac = column_ac[col] != 0;
    if (col > 0 && (ac || in[0] != 0)) flat_rows = false;
    if (!ac) {
      // What the transform gives for a column with only its DC term.
      for (int r = 0; r < 8; r++) work[r * 8 + col] = in[0] << kDctPass1Bits;
      continue;
    }
    any_ac = true;
    idct_1d<kNonZero>(in, 8, out);
    for (int r = 0; r < 8; r++)
      work[r * 8 + col] = static_cast<wrap>(descale_wrapped(out[r], kDctConstBits - kDctPass1Bits));
  }
  for (int row = 0; row < 8; row++, dest += stride) {
    if (row > 0 && !any_ac) {
      // Only the first row of coefficients: every row of samples is the same.
      std::memcpy(dest, dest - stride, 8);
      continue;
    }
    const wrap* in = work + row * 8;
    if (flat_rows) {
      // Only the first term: one value for the whole row.
      const int value = descale_wrapped(in[0] << kDctConstBits, kDctConstBits + kDctPass1Bits + 3) + 128;
      std::memset(dest, clamp_sample(value), 8);
      continue;
    }
    idct_1d<kNonZero>(in, 1, out);
    for (int i = 0; i < 8; i++)
      dest[i] = clamp_sample(descale_wrapped(out[i], kDctConstBits + kDctPass1Bits + 3) + 128);
  }
}

// The even terms of the basis repeat mirrored about the middle of samples 0..7, term 0
// and 4 with the same sign, 2 and 6 with the opposite one; term 4 also about the middle
// of samples 0..3. upsample_1d relies on this to share products between samples.
constexpr bool even_basis_is_mirrored() {
  for (int n = 0; n < 8; n++) {
    if (kUpsampleBasis[7 - n][0] != kUpsampleBasis[n][0] || kUpsampleBasis[7 - n][4] != kUpsampleBasis[n][4] ||
        kUpsampleBasis[7 - n][2] != -kUpsampleBasis[n][2] || kUpsampleBasis[7 - n][6] != -kUpsampleBasis[n][6] ||
        kUpsampleBasis[n][0] != kUpsampleBasis[0][0])
      return false;
  }
  return kUpsampleBasis[3][4] == -kUpsampleBasis[0][4] && kUpsampleBasis[2][4] == -kUpsampleBasis[1][4];
}
static_assert(even_basis_is_mirrored());

// 16 samples from 8 coefficients in[0], in[stride], ...; those from index kNonZero on
// are known to be zero. The sums are those of the basis table, with the products that
// its symmetries make equal (up to the sign) computed once: the result is exactly the
// same modulo 2^32.
template <int kNonZero>
inline void upsample_1d(const wrap* in, int stride, wrap out[16]) {
  auto x = [&](int u) { return u < kNonZero ? in[u * stride] : wrap{0}; };
  auto basis = [](int n, int u) { return static_cast<wrap>(kUpsampleBasis[n][u]); };
  const wrap dc = x(0) * basis(0, 0);
  wrap terms_0_4[4];
  for (int n = 0; n < 2; n++) {
    const wrap term_4 = x(4) * basis(n, 4);
    terms_0_4[n] = dc + term_4;
    terms_0_4[3 - n] = dc - term_4;
  }
  wrap even[8];
  for (int n = 0; n < 4; n++) {
    const wrap terms_2_6 = x(2) * basis(n, 2) + x(6) * basis(n, 6);
    even[n] = terms_0_4[n] + terms_2_6;
    even[7 - n] = terms_0_4[n] - terms_2_6;
  }
  const wrap x1 = x(1), x3 = x(3), x5 = x(5), x7 = x(7);
#pragma GCC unroll 8
  for (int n = 0; n < 8; n++) {
    const wrap odd = x1 * basis(n, 1) + x3 * basis(n, 3) + x5 * basis(n, 5) + x7 * basis(n, 7);
    out[n] = even[n] + odd;
    out[15 - n] = even[n] - odd;
  }
}

// Upsamples a 2x2-subsampled chroma block in the frequency domain: its 8x8 coefficients
// are taken as the low frequencies of a 16x16 block, whose inverse transform gives the
// full-resolution samples. kNonZero = 4 when the coefficients lie in the top-left 4x4.
template <int kNonZero>
void idct_16x16_from_8x8(const wrap* coef, const wrap* column_ac, std::uint8_t* dest, int stride) {
  constexpr int kDc = kUpsampleBasis[0][0];  // the weight of the first term at every output
  wrap work[16 * 8];
  wrap out[16];
  bool any_ac = false;    // a coefficient beyond the first row
  bool flat_rows = true;  // no coefficient beyond the first column
  for (int col = 0; col < kNonZero; col++) {
    const wrap* in = coef + col;
    const bool ac = column_ac[col] != 0;
    if (col > 0 && (ac || in[0] != 0)) flat_rows = false;
    if (!ac) {
      const wrap value = static_cast<wrap>(descale_wrapped(in[0] * kDc, kDctConstBits - kDctPass1Bits));
      for (int n = 0; n < 16; n++) work[n * 8 + col] = value;
      continue;
    }
    any_ac = true;
    upsample_1d<kNonZero>(in, 8, out);
    for (int n = 0; n < 16; n++)
      work[n * 8 + col] = static_cast<wrap>(descale_wrapped(out[n], kDctConstBits - kDctPass1Bits));
  }
  for (int row = 0; row < 16; row++, dest += stride) {
    if (row > 0 && !any_ac) {
      // Only the first row of coefficients: every row of samples is the same.
      std::memcpy(dest, dest - stride, 16);
      continue;
    }
    const wrap* in = work + row * 8;
    if (flat_rows) {
      // Only the first term: one value for the whole row.
      std::memset(dest, clamp_sample(descale_wrapped(in[0] * kDc, kDctConstBits + kDctPass1Bits) + 128), 16);
      continue;
    }
    upsample_1d<kNonZero>(in, 1, out);
    for (int i = 0; i < 16; i++) dest[i] = clamp_sample(descale_wrapped(out[i], kDctConstBits + kDctPass1Bits) + 128);
  }
}

// Expands 8x8 samples of a 2x1 or 1x2 chroma block to the MCU size by repeating each.
void replicate_samples(const std::uint8_t* samples, int scale_x, int scale_y, std::uint8_t* dest, int stride) {
  for (int r = 0; r < 8 * scale_y; r++) {
    const std::uint8_t* src = samples + (r / scale_y) * 8;
    std::uint8_t* d = dest + r * stride;
    for (int x = 0; x < 8 * scale_x; x++) d[x] = src[x / scale_x];
  }
}

// Sets a Rows x (8 * Words) area of samples to one value, the loops unrolled for the
// four sizes a block takes in an MCU.
template <int Rows, int Words>
inline void fill_area(std::uint8_t* dest, int stride, std::uint8_t value) {
  const std::uint64_t eight = 0x0101010101010101u * value;
  for (int r = 0; r < Rows; r++)
    for (int w = 0; w < Words; w++) std::memcpy(dest + r * stride + w * 8, &eight, 8);
}

// ---------------------------------------------------------------------------------------
// YCbCr to RGB, per component value, with 16 fraction bits.

struct ycc_tables {
  int cr_r[256];
  int cb_b[256];
  int cr_g[256];
  int cb_g[256];
};

constexpr ycc_tables make_ycc_tables() {
  ycc_tables t{};
  for (int i = 0; i < 256; i++) {
    const int d = i - 128;
    t.cr_r[i] = (91881 * d + 32768) >> 16;
    t.cb_b[i] = (116130 * d + 32768) >> 16;
    t.cr_g[i] = -46802 * d;
    t.cb_g[i] = -22554 * d + 32768;
  }
  return t;
}

constexpr ycc_tables kYcc = make_ycc_tables();

// Luminance plus one of the colour offsets above, clamped to 0..255, at index value +
// kRangeLimitOffset: a look-up instead of two comparisons per colour.
constexpr int kRangeLimitOffset = 256;
struct range_limit_table {
  std::uint8_t sample[768];
};
constexpr range_limit_table make_range_limit_table() {
  range_limit_table t{};
  for (int i = 0; i < 768; i++) t.sample[i] = static_cast<std::uint8_t>(std::clamp(i - kRangeLimitOffset, 0, 255));
  return t;
}
constexpr range_limit_table kRangeLimit = make_range_limit_table();
constexpr bool offsets_fit_range_limit() {
  const auto [low_r, high_r] = std::minmax_element(std::begin(kYcc.cr_r), std::end(kYcc.cr_r));
  const auto [low_b, high_b] = std::minmax_element(std::begin(kYcc.cb_b), std::end(kYcc.cb_b));
  const auto [low_cr_g, high_cr_g] = std::minmax_element(std::begin(kYcc.cr_g), std::end(kYcc.cr_g));
  const auto [low_cb_g, high_cb_g] = std::minmax_element(std::begin(kYcc.cb_g), std::end(kYcc.cb_g));
  const int low = std::min({*low_r, *low_b, (*low_cr_g + *low_cb_g) >> 16});
  const int high = std::max({*high_r, *high_b, (*high_cr_g + *high_cb_g) >> 16});
  return low + kRangeLimitOffset >= 0 && 255 + high + kRangeLimitOffset < 768;
}
static_assert(offsets_fit_range_limit());

// Converts n pixels to R, G, B, 255.
void ycc_to_rgba(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int n, std::uint8_t* out) {
  for (int x = 0; x < n; x++, out += 4) {
    const std::uint8_t* limit = kRangeLimit.sample + kRangeLimitOffset + y[x];
    out[0] = limit[kYcc.cr_r[cr[x]]];
    out[1] = limit[(kYcc.cr_g[cr[x]] + kYcc.cb_g[cb[x]]) >> 16];
    out[2] = limit[kYcc.cb_b[cb[x]]];
    out[3] = 255;
  }
}

// Gives one decoded row (grey, or R, G, B, 255) the requested number of bytes per pixel.
void shape_row(const std::uint8_t* src, int width, int src_comps, int req_comps, std::uint8_t* dest) {
  if (src_comps == 1) {
    for (int x = 0; x < width; x++, dest += req_comps) {
      std::fill(dest, dest + std::min(req_comps, 3), src[x]);
      if (req_comps == 4) dest[3] = 255;
    }
  } else if (req_comps == 4) {
    std::memcpy(dest, src, static_cast<std::size_t>(width) * 4);
  } else {
    for (int x = 0; x < width; x++, src += 4, dest += req_comps) {
      if (req_comps == 3) {
        dest[0] = src[0];
        dest[1] = src[1];
        dest[2] = src[2];
      } else {
        dest[0] = static_cast<std::uint8_t>((19595 * src[0] + 38470 * src[1] + 7471 * src[2] + 32768) >> 16);
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Streams

void jpeg_decoder_mem_stream::open(const unsigned char* data, unsigned int size) {
  data_ = data;
  size_ = data ? size : 0;
  offset_ = 0;
}

int jpeg_decoder_mem_stream::read(std::uint8_t* buf, int max_bytes, bool* eof) {
  if (max_bytes < 0) return -1;
  const unsigned int left = size_ - offset_;
  const unsigned int n = std::min(left, static_cast<unsigned int>(max_bytes));
  if (static_cast<unsigned int>(max_bytes) > left) *eof = true;
  if (n > 0) std::memcpy(buf, data_ + offset_, n);
  offset_ += n;
  return static_cast<int>(n);
}

bool jpeg_decoder_file_stream::open(const char* file_name) {
  close();
  eof_ = error_ = false;
  file_ = std::fopen(file_name, "rb");
  return file_ != nullptr;
}

void jpeg_decoder_file_stream::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

int jpeg_decoder_file_stream::read(std::uint8_t* buf, int max_bytes, bool* eof) {
  if (!file_ || error_ || max_bytes < 0) return -1;
  if (eof_) {
    *eof = true;
    return 0;
  }
  const std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(max_bytes), file_);
  if (n < static_cast<std::size_t>(max_bytes)) {
    if (std::ferror(file_)) {
      error_ = true;
      return -1;
    }
    eof_ = *eof = true;
  }
  return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------
// Input

jpeg_decoder::jpeg_decoder(jpeg_decoder_stream* stream) : stream_(stream) {
  if (!stream_) {
    error_ = JPGD_STREAM_ERROR;
    return;
  }
  read_headers();
}

jpeg_decoder::~jpeg_decoder() = default;

// Records the first error; every later step sees it and stops.
bool jpeg_decoder::fail(int status) {
  if (error_ == JPGD_SUCCESS) error_ = status;
  return false;
}

// Reads the next piece of the stream. Behind the bytes read lie pairs FF D9, served on
// their own once the stream has ended (or failed), so that every reader runs into an EOI
// marker instead of running on.
void jpeg_decoder::refill() {
  int n = 0;
  if (!stream_eof_) {
    n = stream_->read(in_buf_, kInBufSize, &stream_eof_);
    if (n < 0 || n > kInBufSize) {
      fail(JPGD_STREAM_ERROR);
      stream_eof_ = true;
      n = 0;
    }
  }
  for (int i = 0; i < kPadding; i += 2) {
    in_buf_[n + i] = 0xFF;
    in_buf_[n + i + 1] = EOI;
  }
  in_ptr_ = in_buf_;
  in_left_ = n > 0 ? n : kPadding;
}

int jpeg_decoder::next_word() {
  const int high = next_byte();
  return (high << 8) | next_byte();
}

// ---------------------------------------------------------------------------------------
// Markers and headers

bool jpeg_decoder::find_soi() {
  int previous = 0;
  for (int i = 0; i < kSoiSearchLimit; i++) {
    const int byte = next_byte();
    if (previous == 0xFF && byte == SOI) return true;
    if (previous == 0xFF && byte == EOI) break;
    previous = byte;
  }
  return fail(JPGD_NOT_JPEG);
}

// The next marker: one already met in entropy-coded data, or the next FF xx in the input
// (skipping anything before it, fill bytes and stuffed FF 00).
int jpeg_decoder::next_marker() {
  if (pending_marker_) {
    const int marker = pending_marker_;
    pending_marker_ = 0;
    return marker;
  }
  for (;;) {
    int byte = next_byte();
    if (byte != 0xFF) continue;
    do {
      byte = next_byte();
    } while (byte == 0xFF);
    if (byte != 0) return byte;
  }
}

int jpeg_decoder::segment_length() {
  const int length = next_word();
  if (length < 2) {
    fail(JPGD_BAD_MARKER);
    return -1;
  }
  return length - 2;
}

bool jpeg_decoder::skip_segment() {
  const int length = segment_length();
  for (int i = 0; i < length; i++) next_byte();
  return length >= 0;
}

// Reads marker segments up to the next SOS or EOI and returns that marker, or 0 on failure.
int jpeg_decoder::read_markers() {
  for (;;) {
    const int marker = next_marker();
    bool ok = true;
    switch (marker) {
      case SOF0:
      case SOF1:
      case SOF2:
        ok = num_components_ == 0 ? read_frame(marker) : fail(JPGD_BAD_MARKER);
        break;
      case DHT:
        ok = read_dht();
        break;
      case DQT:
        ok = read_dqt();
        break;
      case DRI:
        ok = read_dri();
        break;
      case SOS:
      case EOI:
        return marker;
      case DAC:
        ok = fail(JPGD_UNSUPPORTED_FRAME);
        break;
      case SOI:
      case TEM:
        ok = fail(JPGD_BAD_MARKER);
        break;
      default:
        if (marker >= RST0 && marker <= RST7)
          ok = fail(JPGD_BAD_MARKER);
        else if (is_unsupported_frame(marker))
          ok = fail(JPGD_UNSUPPORTED_FRAME);
        else
          ok = skip_segment();  // APPn, COM and the other segments of no interest
    }
    if (!ok) return 0;
  }
}

bool jpeg_decoder::read_headers() {
  if (!find_soi()) return false;
  const int marker = read_markers();
  if (marker == 0) return false;
  if (marker != SOS || num_components_ == 0) return fail(JPGD_BAD_MARKER);
  return read_scan_header();
}

bool jpeg_decoder::read_frame(int marker) {
  const int length = segment_length();
  if (length < 0) return false;
  const int precision = next_byte();
  height_ = next_word();
  width_ = next_word();
  const int count = next_byte();
  if (length != 6 + 3 * count) return fail(JPGD_BAD_MARKER);
  if (precision != 8) return fail(JPGD_UNSUPPORTED_FRAME);
  if (width_ < 1 || height_ < 1 || width_ > kMaxDimension || height_ > kMaxDimension ||
      static_cast<long>(width_) * height_ > kMaxPixels)
    return fail(JPGD_BAD_DIMENSIONS);
  if (count != 1 && count != 3) return fail(JPGD_UNSUPPORTED_COLORSPACE);

  for (int i = 0; i < count; i++) {
    component& c = comps_[i];
    c.id = next_byte();
    const int sampling = next_byte();
    c.h = sampling >> 4;
    c.v = sampling & 15;
    c.quant = next_byte();
    if (c.quant > 3) return fail(JPGD_BAD_TABLE);
  }
  // The luminance may be subsampled 1 or 2 times either way; the chroma is never larger.
  if (comps_[0].h < 1 || comps_[0].h > 2 || comps_[0].v < 1 || comps_[0].v > 2 ||
      (count == 1 && (comps_[0].h != 1 || comps_[0].v != 1)))
    return fail(JPGD_UNSUPPORTED_SAMPLING);
  for (int i = 1; i < count; i++)
    if (comps_[i].h != 1 || comps_[i].v != 1) return fail(JPGD_UNSUPPORTED_SAMPLING);

  max_h_ = comps_[0].h;
  max_v_ = comps_[0].v;
  mcus_x_ = (width_ + 8 * max_h_ - 1) / (8 * max_h_);
  mcus_y_ = (height_ + 8 * max_v_ - 1) / (8 * max_v_);
  const int blocks_per_mcu = max_h_ * max_v_ + count - 1;
  if (mcus_x_ * blocks_per_mcu > kMaxBlocksPerMcuRow) return fail(JPGD_BAD_DIMENSIONS);

  num_components_ = count;
  progressive_ = marker == SOF2;
  return true;
}

bool jpeg_decoder::read_dqt() {
  int left = segment_length();
  if (left < 0) return false;
  while (left > 0) {
    const int precision_and_id = next_byte();
    const int precision = precision_and_id >> 4;  // 0: 8-bit entries, 1: 16-bit
    const int id = precision_and_id & 15;
    const int size = 1 + 64 * (precision + 1);
    if (precision > 1 || id > 3 || left < size) return fail(JPGD_BAD_TABLE);
    for (int k = 0; k < 64; k++)
      quant_[id][zigzag_to_natural[k]] = static_cast<std::uint16_t>(precision ? next_word() : next_byte());
    quant_defined_[id] = true;
    left -= size;
  }
  return true;
}

bool jpeg_decoder::read_dht() {
  int left = segment_length();
  if (left < 0) return false;
  while (left > 0) {
    if (left < 17) return fail(JPGD_BAD_TABLE);
    const int class_and_id = next_byte();
    const int table_class = class_and_id >> 4;  // 0: DC, 1: AC
    const int id = class_and_id & 15;
    std::uint8_t bits[16];
    int count = 0;
    for (std::uint8_t& b : bits) {
      b = next_byte();
      count += b;
    }
    left -= 17;
    if (table_class > 1 || id > 3 || count > 256 || count > left) return fail(JPGD_BAD_TABLE);
    std::uint8_t symbols[256];
    for (int i = 0; i < count; i++) symbols[i] = next_byte();
    left -= count;
    if (!huff_[table_class * 4 + id].make_huff_table(bits, symbols, table_class == 0)) return fail(JPGD_BAD_TABLE);
  }
  return true;
}

// Builds the canonical codes of T.81 Annex C and the decoding tables of Annex F.2.2.3.
// False for a table whose codes do not fit their lengths, or a DC table with a category
// beyond 15.
bool jpeg_decoder::huff_table::make_huff_table(const std::uint8_t* bits, const std::uint8_t* symbols, bool dc) {
  defined = false;
  std::fill(std::begin(lookup), std::end(lookup), 0);
  std::uint32_t code = 0;
  int n = 0;
  for (int length = 1; length <= 16; length++) {
    const int count = bits[length - 1];
    max_code[length] = count ? static_cast<std::int32_t>(code) + count - 1 : -1;
    value_offset[length] = n - static_cast<std::int32_t>(code);
    for (int i = 0; i < count; i++, n++, code++) {
      if (code >= (1u << length) || (dc && symbols[n] > 15)) return false;
      values[n] = symbols[n];
      if (length <= kLookupBits) fill_lookup(code, length, symbols[n], dc ? symbols[n] : symbols[n] & 15, dc);
    }
    code <<= 1;
  }
  defined = true;
  return true;
}

// Fills the look-up entries of every bit pattern that starts with the code, with the
// value of the `size` extra bits that follow when they fit in the pattern. An AC symbol
// of size 0 (end of block, sixteen zeros) has no value: its entries leave the field of
// the combined length clear.
void jpeg_decoder::huff_table::fill_lookup(std::uint32_t code, int length, int symbol, int size, bool dc) {
  const int rest = kLookupBits - length;
  for (std::uint32_t tail = 0; tail < (1u << rest); tail++) {
    std::uint32_t entry = static_cast<std::uint32_t>((symbol << 8) | (length << 4));
    if (size <= rest && (dc || size > 0)) {
      const int value = extend(static_cast<int>(tail >> (rest - size)), size);
      entry |= static_cast<std::uint32_t>(length + size) | (static_cast<std::uint32_t>(value) << 16);
    }
    lookup[(code << rest) | tail] = entry;
  }
}

bool jpeg_decoder::read_dri() {
  if (segment_length() != 2) return fail(JPGD_BAD_MARKER);
  restart_interval_ = next_word();
  return true;
}

bool jpeg_decoder::read_scan_header() {
  const int length = segment_length();
  if (length < 0) return false;
  const int count = next_byte();
  if (count < 1 || count > num_components_ || length != 4 + 2 * count) return fail(JPGD_BAD_SCAN);
  for (int i = 0; i < count; i++) {
    const int id = next_byte();
    const int tables = next_byte();
    int index = 0;
    while (index < num_components_ && comps_[index].id != id) index++;
    if (index == num_components_ || std::find(scan_comps_, scan_comps_ + i, index) != scan_comps_ + i)
      return fail(JPGD_BAD_SCAN);
    if ((tables >> 4) > 3 || (tables & 15) > 3) return fail(JPGD_BAD_SCAN);
    comps_[index].dc_table = tables >> 4;
    comps_[index].ac_table = tables & 15;
    scan_comps_[i] = index;
  }
  scan_count_ = count;
  spectral_start_ = next_byte();
  spectral_end_ = next_byte();
  const int approximation = next_byte();
  approx_high_ = approximation >> 4;
  approx_low_ = approximation & 15;

  if (progressive_) {
    // A DC scan (which may interleave components) or one band of one component's AC
    // coefficients; a refinement scan adds the next lower bit.
    const bool dc = spectral_start_ == 0;
    if (spectral_start_ > spectral_end_ || spectral_end_ > 63 || dc != (spectral_end_ == 0) ||
        (!dc && count != 1) || approx_high_ > kMaxSuccessiveApproximation ||
        approx_low_ > kMaxSuccessiveApproximation || (approx_high_ != 0 && approx_low_ != approx_high_ - 1))
      return fail(JPGD_BAD_SCAN);
  } else {
    // A sequential scan always codes the whole block, whatever these fields say.
    spectral_start_ = 0;
    spectral_end_ = 63;
    approx_high_ = approx_low_ = 0;
  }
  if (++scans_seen_ > kMaxScans) return fail(JPGD_BAD_SCAN);
  return true;
}

// ---------------------------------------------------------------------------------------
// Entropy-coded data

void jpeg_decoder::reset_bits() {
  bit_buf_ = 0;
  bits_left_ = 0;
  padding_bits_ = 0;
}

// The next eight bytes of the input, the first at the top; *plain is how many come
// before the first FF among them (0 when a marker has ended the data, or when fewer than
// eight are buffered). Most of the data has no FF byte.
inline std::uint64_t jpeg_decoder::peek_bytes(int* plain) const {
  if (pending_marker_ || in_left_ < 8) {
    *plain = 0;
    return 0;
  }
  const std::uint64_t next = load_big_endian(in_ptr_);
  // The top bit of each byte that is FF, exactly (no carry runs between the bytes).
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t inverted = ~next;  // FF bytes become zero bytes
  const std::uint64_t ff_bytes = ~(((inverted & kLow7) + kLow7) | inverted | kLow7);
  *plain = ff_bytes ? std::countl_zero(ff_bytes) / 8 : 8;
  return next;
}

// Appends to buf (holding left bits, at most 56) the first `count` bytes of next (from
// peek_bytes), and passes them in the input.
inline void jpeg_decoder::take_bytes(std::uint64_t& buf, int& left, std::uint64_t next, int count) {
  buf |= (next >> (64 - 8 * count)) << (64 - left - 8 * count);
  left += 8 * count;
  in_ptr_ += count;
  in_left_ -= count;
}

// Appends to buf (holding left bits, at most 56) as many whole bytes of the next eight
// as fit, when none of the eight is FF; false (nothing taken) otherwise.
inline bool jpeg_decoder::take_plain_bytes(std::uint64_t& buf, int& left) {
  int plain;
  const std::uint64_t next = peek_bytes(&plain);
  if (plain < 8) return false;
  take_bytes(buf, left, next, (64 - left) / 8);
  return true;
}

// Tops the bit buffer up to at least 57 bits. Stuffed FF 00 is one FF data byte; a marker
// ends the data, after which zero bits are fed until the marker has been dealt with.
void jpeg_decoder::fill_bits() {
  while (bits_left_ <= 56) {
    // The bytes before the next FF at once.
    int plain;
    const std::uint64_t next = peek_bytes(&plain);
    if (plain > 0) {
      take_bytes(bit_buf_, bits_left_, next, std::min(plain, (64 - bits_left_) / 8));
      continue;
    }
    int byte = 0;
    if (pending_marker_) {
      padding_bits_ += 8;
    } else {
      byte = next_byte();
      if (byte == 0xFF) {
        int after = next_byte();
        while (after == 0xFF) after = next_byte();
        if (after == 0) {
          byte = 0xFF;
        } else {
          pending_marker_ = after;
          byte = 0;
          padding_bits_ += 8;
        }
      }
    }
    bit_buf_ |= static_cast<std::uint64_t>(byte) << (56 - bits_left_);
    bits_left_ += 8;
  }
}

// Whether the scan's data has ended early (at a marker other than a restart, such as the
// EOI behind a cut-off file) and every bit before it is used. The blocks still to come
// are then left as they are: zero in a sequential image, what the earlier scans gave in
// a progressive one.
bool jpeg_decoder::data_exhausted() const {
  return pending_marker_ && (pending_marker_ < RST0 || pending_marker_ > RST7) && bits_left_ <= padding_bits_;
}

// The next count (1..16) bits.
std::uint32_t jpeg_decoder::get_bits(int count) {
  if (bits_left_ < count) fill_bits();
  const auto bits = static_cast<std::uint32_t>(bit_buf_ >> (64 - count));
  bit_buf_ <<= count;
  bits_left_ -= count;
  return bits;
}

// Keeps at least 16 bits in the cursor (refilled to at least 57), taking plain bytes
// straight into it: enough for a code, or for the extra bits after one.
inline void jpeg_decoder::keep_16_bits(bit_cursor& bits) {
  if (bits.left >= 16 || take_plain_bytes(bits.buf, bits.left)) return;
  put_back(bits);  // fill_bits works on the members
  fill_bits();
  bits = take_bits();
}

// Decodes the next symbol; *entry is its look-up entry, for decode_value.
inline int jpeg_decoder::decode_symbol(bit_cursor& bits, const huff_table& table, std::uint32_t* entry) {
  keep_16_bits(bits);
  *entry = table.lookup[bits.buf >> (64 - huff_table::kLookupBits)];
  const int length = huff_table::code_length(*entry);
  if (length == 0) return decode_long_code(bits, table);
  bits.skip(length);
  return huff_table::symbol(*entry);
}

// A code longer than the look-up's bits (or none at all: corrupt data).
int jpeg_decoder::decode_long_code(bit_cursor& bits, const huff_table& table) {
  for (int length = huff_table::kLookupBits + 1; length <= 16; length++) {
    const auto code = static_cast<std::int32_t>(bits.buf >> (64 - length));
    if (code <= table.max_code[length]) {
      bits.skip(length);
      return table.values[code + table.value_offset[length]];
    }
  }
  fail(JPGD_BAD_DATA);
  return 0;
}

int jpeg_decoder::decode_huffman(const huff_table& table) {
  bit_cursor bits = take_bits();
  std::uint32_t entry;
  const int symbol = decode_symbol(bits, table, &entry);
  put_back(bits);
  return symbol;
}

// The signed value of the `size` extra bits after the symbol decode_symbol gave with
// entry: taken from the entry when it holds it, else read behind the code.
inline int jpeg_decoder::decode_value(bit_cursor& bits, std::uint32_t entry, int size) {
  if (huff_table::has_value(entry)) {
    bits.skip(size);
    return huff_table::value(entry);
  }
  if (size == 0) return 0;
  keep_16_bits(bits);
  return extend(static_cast<int>(bits.take(size)), size);
}

// Reads the extra bits of a category and gives the signed value (T.81 F.2.2.1).
int jpeg_decoder::receive_extend(int size) {
  if (size == 0) return 0;
  return extend(static_cast<int>(get_bits(size)), size);
}

bool jpeg_decoder::start_scan() {
  for (int i = 0; i < scan_count_; i++) {
    component& c = comps_[scan_comps_[i]];
    const bool needs_dc = !progressive_ || (spectral_start_ == 0 && approx_high_ == 0);
    const bool needs_ac = !progressive_ || spectral_start_ > 0;
    if ((needs_dc && !huff_[c.dc_table].defined) || (needs_ac && !huff_[4 + c.ac_table].defined) ||
        !quant_defined_[c.quant])
      return fail(JPGD_MISSING_TABLE);
    c.dc_pred = 0;
  }
  eob_run_ = 0;
  restarts_left_ = restart_interval_;
  reset_bits();
  return true;
}

// At the end of a restart interval: drops the bits left in the byte, consumes the RSTn
// marker and resets the predictions. Any other marker stays for the scan's end to handle,
// and the rest of the scan decodes from zero bits.
void jpeg_decoder::restart() {
  reset_bits();
  const int marker = next_marker();
  if (marker < RST0 || marker > RST7) pending_marker_ = marker;
  for (component& c : comps_) c.dc_pred = 0;
  eob_run_ = 0;
  restarts_left_ = restart_interval_;
}

int jpeg_decoder::decode_sequential_extent(component& c, std::int16_t* block) {
  const huff_table& ac = huff_[4 + c.ac_table];
  bit_cursor bits = take_bits();
  std::uint32_t entry;
  const int dc_size = decode_symbol(bits, huff_[c.dc_table], &entry);
  c.dc_pred = static_cast<std::int16_t>(c.dc_pred + decode_value(bits, entry, dc_size));
  block[0] = static_cast<std::int16_t>(c.dc_pred);
  int rows_and_columns = 0;  // the natural indices of the AC coefficients written, ORed
  for (int k = 1; k < 64; k++) {
    keep_16_bits(bits);
    entry = ac.lookup[bits.buf >> (64 - huff_table::kLookupBits)];
    if (const int coded_length = huff_table::coded_length(entry)) {
      // The common case at once: a short code with its extra bits, passed in one shift.
      bits.skip(coded_length);
      k += huff_table::symbol(entry) >> 4;
      if (k > 63) break;  // a run past the end of the block: corrupt data, dropped
      const int natural = zigzag_to_natural[k];
      rows_and_columns |= natural;
      block[natural] = static_cast<std::int16_t>(huff_table::value(entry));
      continue;
    }
    // Otherwise the entry gives the symbol of a short code (most often an end of block),
    // or a longer code is searched for.
    int symbol;
    if (const int length = huff_table::code_length(entry)) {
      bits.skip(length);
      symbol = huff_table::symbol(entry);
    } else {
      symbol = decode_long_code(bits, ac);
    }
    const int run = symbol >> 4, size = symbol & 15;
    if (size == 0) {
      if (run != 15) break;  // end of block
      k += 15;               // sixteen zeros
      continue;
    }
    k += run;
    if (k > 63) break;  // a run past the end of the block: corrupt data, dropped
    // The entry holds no value here: the code or its extra bits went beyond its bits.
    keep_16_bits(bits);
    const int natural = zigzag_to_natural[k];
    rows_and_columns |= natural;
    block[natural] = static_cast<std::int16_t>(extend(static_cast<int>(bits.take(size)), size));
  }
  put_back(bits);
  // Every row and column index ORed: below 2 (or 4) when all lie in the top-left 2x2 (4x4).
  const int spread = (rows_and_columns | rows_and_columns >> 3) & 7;
  return static_cast<int>(std::bit_ceil(static_cast<unsigned>(spread) + 1));
}

void jpeg_decoder::decode_dc_first(component& c, std::int16_t* block) {
  c.dc_pred = static_cast<std::int16_t>(c.dc_pred + receive_extend(decode_huffman(huff_[c.dc_table])));
  block[0] = static_cast<std::int16_t>(c.dc_pred * (1 << approx_low_));
}

void jpeg_decoder::decode_dc_refine(component&, std::int16_t* block) {
  if (get_bit()) block[0] = static_cast<std::int16_t>(block[0] | (1 << approx_low_));
}

void jpeg_decoder::decode_ac_first(component& c, std::int16_t* block) {
  if (eob_run_ > 0) {
    eob_run_--;
    return;
  }
  const huff_table& ac = huff_[4 + c.ac_table];
  for (int k = spectral_start_; k <= spectral_end_; k++) {
    const int symbol = decode_huffman(ac);
    const int run = symbol >> 4, size = symbol & 15;
    if (size == 0) {
      if (run == 15) {
        k += 15;
        continue;
      }
      // This block and (2^run - 1 + extra bits) more end here.
      eob_run_ = (1 << run) - 1 + (run ? static_cast<int>(get_bits(run)) : 0);
      break;
    }
    k += run;
    if (k > spectral_end_) break;
    block[zigzag_to_natural[k]] = static_cast<std::int16_t>(receive_extend(size) * (1 << approx_low_));
  }
}

// AC refinement (T.81 G.1.2.3): new coefficients of magnitude 1 << approx_low_ placed
// among the zero ones, and one correction bit for each coefficient already non-zero.
void jpeg_decoder::decode_ac_refine(component& c, std::int16_t* block) {
  const int bit = 1 << approx_low_;
  auto refine = [&](std::int16_t& coef) {
    if (get_bit() && (coef & bit) == 0) coef = static_cast<std::int16_t>(coef + (coef >= 0 ? bit : -bit));
  };
  int k = spectral_start_;
  if (eob_run_ == 0) {
    const huff_table& ac = huff_[4 + c.ac_table];
    for (; k <= spectral_end_; k++) {
      const int symbol = decode_huffman(ac);
      int run = symbol >> 4;
      int value = 0;
      if (symbol & 15) {
        value = get_bit() ? bit : -bit;  // the size is 1 in a valid scan
      } else if (run != 15) {
        eob_run_ = (1 << run) + (run ? static_cast<int>(get_bits(run)) : 0);
        break;
      }
      // Skip `run` zero coefficients, correcting the non-zero ones on the way.
      for (; k <= spectral_end_; k++) {
        std::int16_t& coef = block[zigzag_to_natural[k]];
        if (coef != 0)
          refine(coef);
        else if (run-- == 0)
          break;
      }
      if (value && k <= spectral_end_) block[zigzag_to_natural[k]] = static_cast<std::int16_t>(value);
    }
  }
  if (eob_run_ > 0) {
    for (; k <= spectral_end_; k++) {
      std::int16_t& coef = block[zigzag_to_natural[k]];
      if (coef != 0) refine(coef);
    }
    eob_run_--;
  }
}

// Decodes one scan of a buffered image into the coefficient buffers.
void jpeg_decoder::decode_buffered_scan() {
  block_decoder decode_block = &jpeg_decoder::decode_sequential;
  if (progressive_ && spectral_start_ == 0)
    decode_block = approx_high_ == 0 ? &jpeg_decoder::decode_dc_first : &jpeg_decoder::decode_dc_refine;
  else if (progressive_)
    decode_block = approx_high_ == 0 ? &jpeg_decoder::decode_ac_first : &jpeg_decoder::decode_ac_refine;
  auto block_at = [](component& c, int by, int bx) {
    return c.coefs.get() + (static_cast<std::size_t>(by) * c.blocks_x + bx) * 64;
  };
  auto next_mcu = [&] {
    if (restart_interval_ == 0) return;
    if (restarts_left_ == 0) restart();
    restarts_left_--;
  };

  if (scan_count_ == 1) {
    // Not interleaved: one block per MCU, covering only the component's own samples.
    component& c = comps_[scan_comps_[0]];
    const int samples_x = (width_ * c.h + max_h_ - 1) / max_h_;
    const int samples_y = (height_ * c.v + max_v_ - 1) / max_v_;
    for (int by = 0; by < (samples_y + 7) / 8 && !error_ && !data_exhausted(); by++) {
      for (int bx = 0; bx < (samples_x + 7) / 8; bx++) {
        next_mcu();
        (this->*decode_block)(c, block_at(c, by, bx));
      }
    }
    return;
  }
  for (int my = 0; my < mcus_y_ && !error_ && !data_exhausted(); my++) {
    for (int mx = 0; mx < mcus_x_; mx++) {
      next_mcu();
      for (int i = 0; i < scan_count_; i++) {
        component& c = comps_[scan_comps_[i]];
        for (int v = 0; v < c.v; v++)
          for (int h = 0; h < c.h; h++) (this->*decode_block)(c, block_at(c, my * c.v + v, mx * c.h + h));
      }
    }
  }
}

// Decodes every scan of a buffered image, up to its EOI (or the end of the input).
bool jpeg_decoder::decode_buffered_scans() {
  for (;;) {
    if (!start_scan()) return false;
    decode_buffered_scan();
    if (error_) return false;
    reset_bits();
    const int marker = read_markers();
    if (marker == 0) return false;
    if (marker == EOI) return true;
    if (!read_scan_header()) return false;
  }
}

// ---------------------------------------------------------------------------------------
// Pixels

int jpeg_decoder::begin_decoding() {
  if (begun_ || error_) return error_;
  begun_ = true;
  // Progressive images, and sequential ones whose first scan lacks a component, are
  // decoded whole into coefficient buffers; the rest row by row as the caller asks.
  buffered_ = progressive_ || scan_count_ != num_components_;
  if (!allocate_buffers()) return error_;
  if (buffered_)
    decode_buffered_scans();
  else
    start_scan();
  return error_;
}

bool jpeg_decoder::allocate_buffers() {
  plane_stride_ = mcus_x_ * max_h_ * 8;
  const std::size_t plane_size = static_cast<std::size_t>(plane_stride_) * max_v_ * 8;
  for (int i = 0; i < num_components_; i++) {
    component& c = comps_[i];
    c.blocks_x = mcus_x_ * c.h;
    c.blocks_y = mcus_y_ * c.v;
    planes_[i].reset(new (std::nothrow) std::uint8_t[plane_size]);
    if (!planes_[i]) return fail(JPGD_NO_MEMORY);
    if (buffered_) {
      c.coefs.reset(new (std::nothrow) std::int16_t[static_cast<std::size_t>(c.blocks_x) * c.blocks_y * 64]());
      if (!c.coefs) return fail(JPGD_NO_MEMORY);
    }
  }
  if (num_components_ == 3) {
    row_buf_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(width_) * 4]);
    if (!row_buf_) return fail(JPGD_NO_MEMORY);
  }
  return true;
}

// Produces the samples of the next MCU row in the planes, decoding it first when the
// image is not buffered.
void jpeg_decoder::load_mcu_row() {
  static constexpr std::int16_t kZeroBlock[64] = {};
  std::int16_t block[64];
  for (int mx = 0; mx < mcus_x_; mx++) {
    if (!buffered_ && restart_interval_) {
      if (restarts_left_ == 0) restart();
      restarts_left_--;
    }
    for (int i = 0; i < num_components_; i++) {
      component& c = comps_[buffered_ ? i : scan_comps_[i]];
      std::uint8_t* plane = planes_[&c - comps_].get() + mx * max_h_ * 8;
      for (int v = 0; v < c.v; v++) {
        for (int h = 0; h < c.h; h++) {
          const std::int16_t* coefs = block;
          int extent = 1;
          if (buffered_) {
            const std::size_t index = static_cast<std::size_t>(mcu_row_ * c.v + v) * c.blocks_x + mx * c.h + h;
            coefs = c.coefs.get() + index * 64;
            extent = block_extent(coefs);
          } else {
            // Cleared by a copy: a memset of this size becomes a slow string instruction.
            std::memcpy(block, kZeroBlock, sizeof(block));
            if (!data_exhausted()) extent = decode_sequential_extent(c, block);
          }
          transform_block(c, coefs, extent, plane + v * 8 * plane_stride_ + h * 8);
        }
      }
    }
  }
  mcu_row_++;
}

int jpeg_decoder::block_extent(const std::int16_t* block) {
  // From eight bytes (four coefficients) at a time.
  auto four = [block](int i) {
    std::uint64_t v;
    std::memcpy(&v, block + i, 8);
    return v;
  };
  std::uint64_t outside_4x4 = 0;
  for (int i = 32; i < 64; i += 4) outside_4x4 |= four(i);
  for (int r = 0; r < 4; r++) outside_4x4 |= four(r * 8 + 4);
  if (outside_4x4) return 8;
  if (static_cast<std::uint16_t>(block[2] | block[3] | block[10] | block[11]) | four(16) | four(24)) return 4;
  return (block[1] | block[8] | block[9]) ? 2 : 1;
}

// Dequantises one block and writes its samples at dest in the component's plane, expanded
// to the MCU size for subsampled chroma.
void jpeg_decoder::transform_block(const component& c, const std::int16_t* block, int extent, std::uint8_t* dest) {
  const std::uint16_t* q = quant_[c.quant];
  // max_h_ / c.h and max_v_ / c.v, without a division: each factor is 1 or 2.
  const int scale_x = max_h_ >> (c.h - 1), scale_y = max_v_ >> (c.v - 1);
  const int stride = plane_stride_;

  if (extent == 1) {
    // Only the DC term: a flat block, the value the full transform would give.
    const std::uint8_t value = clamp_sample(((block[0] * q[0] + 4) >> 3) + 128);
    if (scale_x == 1)
      scale_y == 1 ? fill_area<8, 1>(dest, stride, value) : fill_area<16, 1>(dest, stride, value);
    else
      scale_y == 1 ? fill_area<8, 2>(dest, stride, value) : fill_area<16, 2>(dest, stride, value);
    return;
  }
  transform_varied_block(block, q, extent, scale_x, scale_y, dest);
}

// The same for a block with AC terms, kept out of line so that flat blocks, the most
// common on a screen, pay no more than their fill.
void jpeg_decoder::transform_varied_block(const std::int16_t* block, const std::uint16_t* q, int extent, int scale_x,
                                          int scale_y, std::uint8_t* dest) {
  const int stride = plane_stride_;
  const bool upsample = scale_x == 2 && scale_y == 2;
  const bool direct = scale_x == 1 && scale_y == 1;
  if (jpeg_simd::vector_enabled()) {
    if (upsample) {
      jpeg_simd::inverse_dct_16x16(block, q, extent, dest, stride);
    } else if (direct) {
      jpeg_simd::inverse_dct_8x8(block, q, extent, dest, stride);
    } else {
      std::uint8_t samples[64];
      jpeg_simd::inverse_dct_8x8(block, q, extent, samples, 8);
      replicate_samples(samples, scale_x, scale_y, dest, stride);
    }
    return;
  }

  wrap coef[64];
  for (int i = 0; i < 64; i++) coef[i] = static_cast<wrap>(block[i] * q[i]);
  wrap column_ac[8] = {};  // per column, non-zero when a coefficient below the first is
  for (int r = 1; r < 8; r++)
    for (int col = 0; col < 8; col++) column_ac[col] |= coef[r * 8 + col];
  const bool outside_4x4 = extent == 8;
  if (upsample) {
    if (outside_4x4)
      idct_16x16_from_8x8<8>(coef, column_ac, dest, stride);
    else
      idct_16x16_from_8x8<4>(coef, column_ac, dest, stride);
    return;
  }
  std::uint8_t samples[64];
  std::uint8_t* out = direct ? dest : samples;
  const int out_stride = direct ? stride : 8;
  if (outside_4x4)
    idct_8x8<8>(coef, column_ac, out, out_stride);
  else
    idct_8x8<4>(coef, column_ac, out, out_stride);
  if (!direct) replicate_samples(samples, scale_x, scale_y, dest, stride);
}

// Converts one row of the planes to R, G, B, 255. A screen is made of runs of equal
// pixels: on the scalar path eight that equal the pixel before them take its colour.
void jpeg_decoder::convert_row(int row, std::uint8_t* out) {
  const std::size_t offset = static_cast<std::size_t>(row) * plane_stride_;
  const std::uint8_t* y = planes_[0].get() + offset;
  const std::uint8_t* cb = planes_[1].get() + offset;
  const std::uint8_t* cr = planes_[2].get() + offset;
  if (jpeg_simd::vector_enabled()) {
    // The vector kernel finds the runs itself, a group of pixels at a time.
    jpeg_simd::ycc_to_rgba(y, cb, cr, width_, out);
    return;
  }
  auto convert = [&](int from, int to) { ycc_to_rgba(y + from, cb + from, cr + from, to - from, out + from * 4); };
  auto eight = [](const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
  int converted = 0;  // the pixels before this one are done
  std::uint8_t two[8];  // twice the colour of the current run of repeated pixels
  for (int x = 8; x + 8 <= width_; x += 8) {
    if (eight(y + x) == kEveryByte * y[x - 1] && eight(cb + x) == kEveryByte * cb[x - 1] &&
        eight(cr + x) == kEveryByte * cr[x - 1]) {
      if (converted < x) {
        // A new run. Its colour is converted again rather than read back from the
        // bytes just written, which would stall the processor.
        convert(converted, x);
        ycc_to_rgba(y + x, cb + x, cr + x, 1, two);
        std::memcpy(two + 4, two, 4);
      }
      for (int i = 0; i < 4; i++) std::memcpy(out + (x + 2 * i) * 4, two, 8);
      converted = x + 8;
    }
  }
  convert(converted, width_);
}

int jpeg_decoder::decode(const void** scan_line, unsigned int* scan_line_len) {
  const int status = next_row(row_buf_.get(), scan_line);
  if (status == JPGD_SUCCESS) *scan_line_len = static_cast<unsigned int>(width_ * bytes_per_pixel());
  return status;
}

// The next row as decode() gives it, a colour row converted into rgba (width_ * 4 bytes).
int jpeg_decoder::next_row(std::uint8_t* rgba, const void** scan_line) {
  if (!begun_) begin_decoding();
  if (error_) return error_;
  if (rows_done_ == height_) return JPGD_DONE;
  if (row_in_mcu_row_ == 0) {
    load_mcu_row();
    if (error_) return error_;
  }
  if (num_components_ == 1) {
    *scan_line = planes_[0].get() + static_cast<std::size_t>(row_in_mcu_row_) * plane_stride_;
  } else {
    convert_row(row_in_mcu_row_, rgba);
    *scan_line = rgba;
  }
  rows_done_++;
  if (++row_in_mcu_row_ == max_v_ * 8) row_in_mcu_row_ = 0;
  return JPGD_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// One-call entries

unsigned char* decompress_jpeg_image_from_stream(jpeg_decoder_stream* stream, int* width, int* height,
                                                 int* actual_comps, int req_comps) {
  if (!width || !height || !actual_comps) return nullptr;
  *width = *height = *actual_comps = 0;
  if (!stream || (req_comps != 1 && req_comps != 3 && req_comps != 4)) return nullptr;

  std::unique_ptr<jpeg_decoder> decoder(new (std::nothrow) jpeg_decoder(stream));
  if (!decoder || decoder->begin_decoding() != JPGD_SUCCESS) return nullptr;
  const int w = decoder->width(), h = decoder->height();
  const std::size_t row_size = static_cast<std::size_t>(w) * req_comps;
  auto* pixels = static_cast<unsigned char*>(std::malloc(row_size * h));
  if (!pixels) return nullptr;
  // Four bytes per pixel of a colour image: each row is converted straight into the result.
  const bool direct = req_comps == 4 && decoder->num_components() == 3;
  for (int y = 0; y < h; y++) {
    const void* line = nullptr;
    unsigned int length = 0;
    std::uint8_t* dest = pixels + y * row_size;
    if ((direct ? decoder->next_row(dest, &line) : decoder->decode(&line, &length)) != JPGD_SUCCESS) {
      std::free(pixels);
      return nullptr;
    }
    if (!direct) shape_row(static_cast<const std::uint8_t*>(line), w, decoder->num_components(), req_comps, dest);
  }
  *width = w;
  *height = h;
  *actual_comps = decoder->num_components();
  return pixels;
}

unsigned char* decompress_jpeg_image_from_memory(const unsigned char* data, int size, int* width, int* height,
                                                 int* actual_comps, int req_comps) {
  jpeg_decoder_mem_stream stream(data, size > 0 ? static_cast<unsigned int>(size) : 0u);
  return decompress_jpeg_image_from_stream(&stream, width, height, actual_comps, req_comps);
}

unsigned char* decompress_jpeg_image_from_file(const char* file_name, int* width, int* height, int* actual_comps,
                                               int req_comps) {
  // A file that does not open reads as a stream error.
  jpeg_decoder_file_stream stream;
  if (file_name) stream.open(file_name);
  return decompress_jpeg_image_from_stream(&stream, width, height, actual_comps, req_comps);
}

}  // namespace jpgd
