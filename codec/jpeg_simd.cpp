// Vector kernels of the JPEG codec, compiled once per Highway target (this file includes
// itself through foreach_target.h) and dispatched at run time.
//
// The forward transform works on 16-bit lanes, a row of the block in a 128-bit vector
// (see ForwardDct1d). The inverse transforms work on 32-bit lanes: a 1-D pass runs down
// the columns of a block held as rows of vectors, and transposes turn rows into columns
// for the other pass. On 256-bit targets (AVX2, AVX-512) a row is one vector and the
// block stays in registers; elsewhere (SSE4, NEON) a row is two 128-bit vectors and 4x4
// tiles are transposed through memory. The arithmetic is that of the scalar code step
// for step, so the results are the same to the bit.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__arm__)
#include <asm/hwcap.h>  // HWCAP_NEON
#include <sys/auxv.h>   // getauxval
#endif

// SVE's vectors have no size known at compile time, so they cannot form the arrays the
// transforms keep rows in; the processors of the station (Raspberry Pi) have NEON only.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codec/jpeg_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "codec/jpeg_common.h"
#include "codec/jpeg_simd.h"

#ifndef VARNO_JPEG_SIMD_TABLES
#define VARNO_JPEG_SIMD_TABLES
namespace jpeg_simd {
// For row r of a block and the 8-bit pattern of its non-zero coefficients, the same
// coefficients as bits at their zig-zag positions.
struct row_to_zigzag {
  std::uint64_t bits[8][256];
};
constexpr row_to_zigzag make_row_to_zigzag() {
  row_to_zigzag t{};
  for (int k = 0; k < 64; k++) {
    const int row = jpeg_common::zigzag_to_natural[k] / 8, column = jpeg_common::zigzag_to_natural[k] % 8;
    for (int pattern = 0; pattern < 256; pattern++)
      if (pattern & (1 << column)) t.bits[row][pattern] |= std::uint64_t{1} << k;
  }
  return t;
}
inline constexpr row_to_zigzag kRowToZigzag = make_row_to_zigzag();
}  // namespace jpeg_simd
#endif

HWY_BEFORE_NAMESPACE();
namespace jpeg_simd {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR
// Single-lane vectors lack the 128-bit operations the kernels need. A processor whose best
// target this is gets no vector kernels (vector_enabled() stays false), so these entries
// of the dispatch tables are never called.
void RgbToYcc(const std::uint8_t*, int, int, std::uint8_t*, std::uint8_t*, std::uint8_t*) { std::abort(); }
void QuantizedBlocks(const std::uint8_t* const*, int, int, int, const divisors&, std::int16_t* const*,
                     std::uint64_t*) {
  std::abort();
}
void InverseDct8x8(const std::int16_t*, const std::uint16_t*, int, std::uint8_t*, int) { std::abort(); }
void InverseDct16x16(const std::int16_t*, const std::uint16_t*, int, std::uint8_t*, int) { std::abort(); }
void YccToRgba(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int, std::uint8_t*) { std::abort(); }
#else

namespace hn = hwy::HWY_NAMESPACE;
using namespace jpeg_common;

using D4 = hn::Full128<std::int32_t>;
using V4 = hn::Vec<D4>;

template <class V>
HWY_INLINE V Splat(int value) {
  return hn::Set(hn::DFromV<V>(), value);
}
HWY_INLINE V4 K(int value) { return Splat<V4>(value); }

template <int kBits, class V>
HWY_INLINE V Descale(V x) {
  return hn::ShiftRight<kBits>(hn::Add(x, Splat<V>(1 << (kBits - 1))));
}

// The lanes of a and b interleaved, within each 128-bit block: the lower halves' into
// lower and the upper halves' into upper, as vectors of dw (a transpose step).
template <class DW, class V>
HWY_INLINE void Interleave(DW dw, V a, V b, hn::Vec<DW>& lower, hn::Vec<DW>& upper) {
  const hn::DFromV<V> d;
  lower = hn::BitCast(dw, hn::InterleaveLower(d, a, b));
  upper = hn::BitCast(dw, hn::InterleaveUpper(d, a, b));
}

// Transposes the rows x cols matrix at src (rows of src_stride values) into dst (rows of
// dst_stride values); rows and cols are multiples of 4.
HWY_INLINE void Transpose(const std::int32_t* src, int src_stride, std::int32_t* dst, int dst_stride, int rows,
                          int cols) {
  const D4 d;
  const hn::Repartition<std::int64_t, D4> d64;
  for (int r = 0; r < rows; r += 4) {
    for (int c = 0; c < cols; c += 4) {
      const std::int32_t* s = src + r * src_stride + c;
      const V4 r0 = hn::LoadU(d, s), r1 = hn::LoadU(d, s + src_stride);
      const V4 r2 = hn::LoadU(d, s + 2 * src_stride), r3 = hn::LoadU(d, s + 3 * src_stride);
      const auto t0 = hn::BitCast(d64, hn::InterleaveLower(d, r0, r1));  // a0 b0 a1 b1
      const auto t1 = hn::BitCast(d64, hn::InterleaveLower(d, r2, r3));  // c0 d0 c1 d1
      const auto t2 = hn::BitCast(d64, hn::InterleaveUpper(d, r0, r1));  // a2 b2 a3 b3
      const auto t3 = hn::BitCast(d64, hn::InterleaveUpper(d, r2, r3));  // c2 d2 c3 d3
      std::int32_t* o = dst + c * dst_stride + r;
      hn::StoreU(hn::BitCast(d, hn::InterleaveLower(d64, t0, t1)), d, o);
      hn::StoreU(hn::BitCast(d, hn::InterleaveUpper(d64, t0, t1)), d, o + dst_stride);
      hn::StoreU(hn::BitCast(d, hn::InterleaveLower(d64, t2, t3)), d, o + 2 * dst_stride);
      hn::StoreU(hn::BitCast(d, hn::InterleaveUpper(d64, t2, t3)), d, o + 3 * dst_stride);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Encoder

// The forward transform works on 16-bit lanes, a row of the block in 128 bits:
// the samples and the sums and differences of its butterflies fit in 16 bits (a row pass
// output is at most 4096 in magnitude, and a sum of eight of them at most 32768, reached
// only as -32768), and each product term of the scalar code is a sum of two 16-bit
// values times 16-bit constants, which the processor multiplies and adds in pairs into
// 32 bits (pmaddwd; vmlal on NEON). The rearranged sums are the scalar code's sums, so
// the results are the same to the bit.
// On 256-bit targets two blocks can also go side by side, the first in the lower 128
// bits of each vector and the second in the upper. Every operation below keeps to its
// 128-bit half (the x86 interleaves, pmaddwd and packssdw do), so the code is the same
// for vectors of one block (V16) and of two (V16x2).
using D16 = hn::Full128<std::int16_t>;
using V16 = hn::Vec<D16>;
#undef VARNO_JPEG_BLOCK_PAIRS
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define VARNO_JPEG_BLOCK_PAIRS 1
using D16x2 = hn::Full256<std::int16_t>;
using V16x2 = hn::Vec<D16x2>;
#endif

// Eight 32-bit sums a block, lanes 0..3 of a row in lo and 4..7 in hi.
template <class V>
struct Wide {
  using D32 = hn::Repartition<std::int32_t, hn::DFromV<V>>;
  hn::Vec<D32> lo, hi;
};
template <class V>
HWY_INLINE Wide<V> ZeroWide() {
  const typename Wide<V>::D32 d32;
  return {hn::Zero(d32), hn::Zero(d32)};
}

#if HWY_ARCH_X86
// Two rows whose lanes are multiplied by a pair of constants and summed: their lanes
// interleaved, as pmaddwd sums adjacent products.
template <class V>
struct RowPair {
  V lower, upper;
};
template <class V>
HWY_INLINE RowPair<V> MakeRowPair(V a, V b) {
  const hn::DFromV<V> d;
  return {hn::InterleaveLower(d, a, b), hn::InterleaveUpper(d, a, b)};
}
// sum += a * ka + b * kb.
template <class V>
HWY_INLINE void MulAddPair(const RowPair<V>& p, int ka, int kb, Wide<V>& sum) {
  const typename Wide<V>::D32 d32;
  const auto k = hn::BitCast(hn::DFromV<V>(), hn::Set(d32, static_cast<std::int32_t>((static_cast<std::uint32_t>(kb) << 16) |
                                                                                   (static_cast<std::uint32_t>(ka) & 0xFFFF))));
  auto unused = hn::Zero(d32);  // pmaddwd leaves the second sum alone
  sum.lo = hn::ReorderWidenMulAccumulate(d32, p.lower, k, sum.lo, unused);
  sum.hi = hn::ReorderWidenMulAccumulate(d32, p.upper, k, sum.hi, unused);
}
#else
// On NEON the widening multiply-add takes the lower and the upper half of a row apart.
template <class V>
struct RowPair {
  V a, b;
};
template <class V>
HWY_INLINE RowPair<V> MakeRowPair(V a, V b) {
  return {a, b};
}
template <class V>
HWY_INLINE void MulAddPair(const RowPair<V>& p, int ka, int kb, Wide<V>& sum) {
  const hn::DFromV<V> d;
  const typename Wide<V>::D32 d32;
  sum.lo = hn::ReorderWidenMulAccumulate(d32, p.a, hn::Set(d, static_cast<std::int16_t>(ka)), sum.lo, sum.hi);
  sum.lo = hn::ReorderWidenMulAccumulate(d32, p.b, hn::Set(d, static_cast<std::int16_t>(kb)), sum.lo, sum.hi);
}
#endif

// The sums descaled by 2^kBits (rounding half up) and narrowed to 16 bits in lane order
// (within each 128-bit half of a 256-bit vector, which is a block's row).
template <int kBits, class V>
HWY_INLINE V DescaleNarrow(const Wide<V>& w) {
  const hn::DFromV<V> d;
#if HWY_ARCH_X86
  // packssdw keeps the order within each 128-bit block.
  return hn::ReorderDemote2To(d, Descale<kBits>(w.lo), Descale<kBits>(w.hi));
#else
  // Highway's paired narrowing may swap the halves on 32-bit ARM: each half on its own.
  const hn::Half<decltype(d)> dh;
  return hn::Combine(d, hn::DemoteTo(dh, Descale<kBits>(w.hi)), hn::DemoteTo(dh, Descale<kBits>(w.lo)));
#endif
}

// The factors of the odd outputs 7, 5, 3 and 1 of the scalar fdct_1d on tmp4..tmp7, its
// shared products (z5, a, b, c and e) multiplied out.
struct OddFactors {
  int f[4][4];
};
constexpr OddFactors kOddFactors = {{
    {FIX_0_298631336 - FIX_0_899976223 + FIX_1_175875602 - FIX_1_961570560, FIX_1_175875602,
     FIX_1_175875602 - FIX_1_961570560, FIX_1_175875602 - FIX_0_899976223},
    {FIX_1_175875602, FIX_2_053119869 - FIX_2_562915447 + FIX_1_175875602 - FIX_0_390180644,
     FIX_1_175875602 - FIX_2_562915447, FIX_1_175875602 - FIX_0_390180644},
    {FIX_1_175875602 - FIX_1_961570560, FIX_1_175875602 - FIX_2_562915447,
     FIX_3_072711026 - FIX_2_562915447 + FIX_1_175875602 - FIX_1_961570560, FIX_1_175875602},
    {FIX_1_175875602 - FIX_0_899976223, FIX_1_175875602 - FIX_0_390180644, FIX_1_175875602,
     FIX_1_501321110 - FIX_0_899976223 + FIX_1_175875602 - FIX_0_390180644},
}};
constexpr bool FitsInt16(int value) { return value >= -32768 && value <= 32767; }
static_assert(FitsInt16(FIX_0_541196100 + FIX_0_765366865) && FitsInt16(FIX_0_541196100 - FIX_1_847759065));
static_assert([] {
  for (const auto& row : kOddFactors.f)
    for (int f : row)
      if (!FitsInt16(f)) return false;
  return true;
}());

// One 8-point forward DCT down v[0..7], as the scalar fdct_1d does it along a line.
template <bool kColumnPass, class V>
HWY_INLINE void ForwardDct1d(V* v) {
  constexpr int kDescale = kColumnPass ? kDctConstBits + kDctPass1Bits + 3 : kDctConstBits - kDctPass1Bits;
  const V tmp0 = hn::Add(v[0], v[7]), tmp7 = hn::Sub(v[0], v[7]);
  const V tmp1 = hn::Add(v[1], v[6]), tmp6 = hn::Sub(v[1], v[6]);
  const V tmp2 = hn::Add(v[2], v[5]), tmp5 = hn::Sub(v[2], v[5]);
  const V tmp3 = hn::Add(v[3], v[4]), tmp4 = hn::Sub(v[3], v[4]);
  const V tmp10 = hn::Add(tmp0, tmp3), tmp13 = hn::Sub(tmp0, tmp3);
  const V tmp11 = hn::Add(tmp1, tmp2), tmp12 = hn::Sub(tmp1, tmp2);
  if constexpr (kColumnPass) {
    v[0] = Descale<kDctPass1Bits + 3>(hn::Add(tmp10, tmp11));
    v[4] = Descale<kDctPass1Bits + 3>(hn::Sub(tmp10, tmp11));
  } else {
    v[0] = hn::ShiftLeft<kDctPass1Bits>(hn::Add(tmp10, tmp11));
    v[4] = hn::ShiftLeft<kDctPass1Bits>(hn::Sub(tmp10, tmp11));
  }
  const RowPair<V> even = MakeRowPair(tmp12, tmp13);
  Wide<V> v2 = ZeroWide<V>(), v6 = ZeroWide<V>();
  MulAddPair(even, FIX_0_541196100, FIX_0_541196100 + FIX_0_765366865, v2);
  MulAddPair(even, FIX_0_541196100 - FIX_1_847759065, FIX_0_541196100, v6);
  v[2] = DescaleNarrow<kDescale>(v2);
  v[6] = DescaleNarrow<kDescale>(v6);

  const RowPair<V> odd45 = MakeRowPair(tmp4, tmp5), odd67 = MakeRowPair(tmp6, tmp7);
  constexpr int kOddOutputs[4] = {7, 5, 3, 1};
  for (int i = 0; i < 4; i++) {
    const auto& f = kOddFactors.f[i];
    Wide<V> sum = ZeroWide<V>();
    MulAddPair(odd45, f[0], f[1], sum);
    MulAddPair(odd67, f[2], f[3], sum);
    v[kOddOutputs[i]] = DescaleNarrow<kDescale>(sum);
  }
}

// Transposes the 8x8 block (or the two blocks) whose rows are r[0..7] in place.
template <class V>
HWY_INLINE void Transpose8x16(V* r) {
  const hn::DFromV<V> d;
  const hn::Repartition<std::int32_t, decltype(d)> d32;
  const hn::Repartition<std::int64_t, decltype(d)> d64;
  hn::Vec<decltype(d32)> t[8];
  // Rows 2i and 2i + 1 interleaved: their columns in pairs.
  for (int i = 0; i < 4; i++) Interleave(d32, r[2 * i], r[2 * i + 1], t[2 * i], t[2 * i + 1]);
  hn::Vec<decltype(d64)> u[8];
  for (int i = 0; i < 2; i++) {
    // Columns of rows 4i..4i + 3, two columns a vector.
    Interleave(d64, t[4 * i], t[4 * i + 2], u[4 * i], u[4 * i + 1]);
    Interleave(d64, t[4 * i + 1], t[4 * i + 3], u[4 * i + 2], u[4 * i + 3]);
  }
  for (int c = 0; c < 4; c++) Interleave(d, u[c], u[4 + c], r[2 * c], r[2 * c + 1]);
}

// Level-shifted samples of row r of the block at src: the samples themselves, the means
// of horizontal pairs, or the means of 2x2 squares with a bias of 0 or 2 alternating like
// a checkerboard, as the scalar code forms them.
HWY_INLINE V16 LoadBlockRow(const std::uint8_t* src, int stride, int horizontal, int vertical, int r) {
  const D16 d;
  const hn::Rebind<std::uint8_t, D16> d8;
  const auto centre = hn::Set(d, 128);
  if (horizontal == 1) return hn::Sub(hn::PromoteTo(d, hn::LoadU(d8, src + r * stride)), centre);
  // Horizontal pairs as 16-bit lanes: the sum of a lane's two bytes is the pair's sum
  // whatever their order.
  const hn::RebindToUnsigned<D16> du;
  const hn::Repartition<std::uint8_t, D16> d8_pairs;
  auto pair_sums = [&](const std::uint8_t* p) {
    const auto pairs = hn::BitCast(du, hn::LoadU(d8_pairs, p));
    return hn::BitCast(d, hn::Add(hn::And(pairs, hn::Set(du, 0xFF)), hn::ShiftRight<8>(pairs)));
  };
  const std::uint8_t* a = src + r * vertical * stride;
  if (vertical == 1) return hn::Sub(hn::ShiftRight<1>(pair_sums(a)), centre);
  alignas(16) static constexpr std::int16_t kBias[2][8] = {{0, 2, 0, 2, 0, 2, 0, 2}, {2, 0, 2, 0, 2, 0, 2, 0}};
  const auto sum = hn::Add(hn::Add(pair_sums(a), pair_sums(a + stride)), hn::Load(d, kBias[r & 1]));
  return hn::Sub(hn::ShiftRight<2>(sum), centre);
}

// Decided anew for each target, as this file is compiled once per target.
#undef VARNO_JPEG_ROW_VECTORS
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
// 256-bit targets: a row of a block is one vector, and the transposes stay in registers.
#define VARNO_JPEG_ROW_VECTORS 1
using D8 = hn::Full256<std::int32_t>;
using V8 = hn::Vec<D8>;

// Transposes the 8x8 matrix whose rows are r[0..7] in place.
HWY_INLINE void Transpose8(V8* r) {
  const D8 d;
  const hn::Repartition<std::int64_t, D8> d64;
  hn::Vec<decltype(d64)> t[8];
  // Within each 128-bit half: rows 2i and 2i + 1 interleaved.
  for (int i = 0; i < 4; i++) Interleave(d64, r[2 * i], r[2 * i + 1], t[2 * i], t[2 * i + 1]);
  V8 u[8];
  for (int i = 0; i < 2; i++) {
    // Columns 0, 1, 2, 3 (and 4..7 in the upper halves) of rows 4i..4i + 3.
    Interleave(d, t[4 * i], t[4 * i + 2], u[4 * i], u[4 * i + 1]);
    Interleave(d, t[4 * i + 1], t[4 * i + 3], u[4 * i + 2], u[4 * i + 3]);
  }
  for (int c = 0; c < 4; c++) {
    r[c] = hn::ConcatLowerLower(d, u[4 + c], u[c]);
    r[c + 4] = hn::ConcatUpperUpper(d, u[4 + c], u[c]);
  }
}
#endif

// Row r of the block at sources[0], or of the blocks at sources[0] and [1]; eight
// entries of a step table for each block; a row of coefficients stored for each block.
HWY_INLINE V16 LoadRow(D16, const std::uint8_t* const* sources, int stride, int horizontal, int vertical, int r) {
  return LoadBlockRow(sources[0], stride, horizontal, vertical, r);
}
HWY_INLINE hn::Vec<hn::RebindToUnsigned<D16>> LoadSteps(D16, const std::uint16_t* p) {
  return hn::LoadU(hn::RebindToUnsigned<D16>(), p);
}
HWY_INLINE void StoreRow(V16 row, std::int16_t* const* out, int r) { hn::StoreU(row, D16(), out[0] + r * 8); }
#ifdef VARNO_JPEG_BLOCK_PAIRS
HWY_INLINE V16x2 LoadRow(D16x2 d, const std::uint8_t* const* sources, int stride, int horizontal, int vertical,
                         int r) {
  return hn::Combine(d, LoadBlockRow(sources[1], stride, horizontal, vertical, r),
                     LoadBlockRow(sources[0], stride, horizontal, vertical, r));
}
HWY_INLINE hn::Vec<hn::RebindToUnsigned<D16x2>> LoadSteps(D16x2, const std::uint16_t* p) {
  return hn::LoadDup128(hn::RebindToUnsigned<D16x2>(), p);
}
HWY_INLINE void StoreRow(V16x2 row, std::int16_t* const* out, int r) {
  hn::StoreU(hn::LowerHalf(D16(), row), D16(), out[0] + r * 8);
  hn::StoreU(hn::UpperHalf(D16(), row), D16(), out[1] + r * 8);
}
#endif

// Row i / 8 of a transformed block (natural order) divided by its steps: the magnitude
// plus half a step divided as set_divisor describes, the sign restored.
template <class V>
HWY_INLINE V Quantize(V c, const divisors& steps, int i) {
  const hn::DFromV<V> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const auto magnitude = hn::Add(hn::BitCast(du, hn::Abs(c)), LoadSteps(d, steps.half_step + i));
  const auto q = hn::MulHigh(hn::MulHigh(hn::ShiftLeft<5>(magnitude), LoadSteps(d, steps.reciprocal + i)),
                             LoadSteps(d, steps.scale + i));
  const V sign = hn::ShiftRight<15>(c);  // 0 or -1
  return hn::Sub(hn::Xor(hn::BitCast(d, q), sign), sign);
}

// The blocks at sources[0..n - 1], n the blocks a vector of D holds, into coefficients[]
// and non_zero[] (see quantized_blocks).
template <class D>
HWY_INLINE void TransformBlocks(D d, const std::uint8_t* const* sources, int stride, int horizontal, int vertical,
                                const divisors& steps, std::int16_t* const* coefficients, std::uint64_t* non_zero) {
  constexpr int kBlocks = static_cast<int>(hn::MaxLanes(d)) / 8;
  hn::Vec<D> v[8];
  for (int r = 0; r < 8; r++) v[r] = LoadRow(d, sources, stride, horizontal, vertical, r);
  // The row pass as a pass down the columns of the transposed samples, then back.
  Transpose8x16(v);
  ForwardDct1d<false>(v);
  Transpose8x16(v);
  ForwardDct1d<true>(v);
  // Bit c of rows_non_zero[r][b]: the coefficient in row r, column c of block b.
  std::uint8_t rows_non_zero[8][2] = {};
  for (int r = 0; r < 8; r++) {
    const auto q = Quantize(v[r], steps, r * 8);
    StoreRow(q, coefficients, r);
    hn::StoreMaskBits(d, hn::Ne(q, hn::Zero(d)), rows_non_zero[r]);
  }
  // The same bits at the coefficients' zig-zag positions, a row at a time; the AC
  // coefficients only.
  for (int b = 0; b < kBlocks; b++) {
    std::uint64_t bits = 0;
    for (int r = 0; r < 8; r++) bits |= kRowToZigzag.bits[r][rows_non_zero[r][b]];
    non_zero[b] = bits & ~std::uint64_t{1};
  }
}

void QuantizedBlocks(const std::uint8_t* const* sources, int stride, int horizontal, int vertical,
                     const divisors& steps, std::int16_t* const* coefficients, std::uint64_t* non_zero) {
  if (sources[0] == sources[1]) {
    TransformBlocks(D16(), sources, stride, horizontal, vertical, steps, coefficients, non_zero);
    non_zero[1] = non_zero[0];
    return;
  }
#ifdef VARNO_JPEG_BLOCK_PAIRS
  TransformBlocks(D16x2(), sources, stride, horizontal, vertical, steps, coefficients, non_zero);
#else
  for (int b = 0; b < 2; b++)
    TransformBlocks(D16(), sources + b, stride, horizontal, vertical, steps, coefficients + b, non_zero + b);
#endif
}

// Y, Cb and Cr of one vector of pixels given as 32-bit lanes.
template <class D32, class D8>
HWY_INLINE void StoreYcc(D32 d32, D8 d8, hn::Vec<D32> r, hn::Vec<D32> g, hn::Vec<D32> b, std::uint8_t* y,
                         std::uint8_t* cb, std::uint8_t* cr) {
  const auto half = hn::Set(d32, 32768);
  const auto centre = hn::Set(d32, 128);
  const auto luma = hn::ShiftRight<16>(hn::Add(
      hn::Add(hn::Mul(r, hn::Set(d32, 19595)), hn::Mul(g, hn::Set(d32, 38470))),
      hn::Add(hn::Mul(b, hn::Set(d32, 7471)), half)));
  const auto blue = hn::Add(hn::ShiftRight<16>(hn::Add(
                                hn::Add(hn::Mul(r, hn::Set(d32, -11059)), hn::Mul(g, hn::Set(d32, -21709))),
                                hn::Add(hn::ShiftLeft<15>(b), half))),
                            centre);
  const auto red = hn::Add(hn::ShiftRight<16>(hn::Add(
                               hn::Add(hn::ShiftLeft<15>(r), hn::Mul(g, hn::Set(d32, -27439))),
                               hn::Add(hn::Mul(b, hn::Set(d32, -5329)), half))),
                           centre);
  // The demotion saturates: a chroma result of 256 becomes 255.
  hn::StoreU(hn::DemoteTo(d8, luma), d8, y);
  hn::StoreU(hn::DemoteTo(d8, blue), d8, cb);
  hn::StoreU(hn::DemoteTo(d8, red), d8, cr);
}

template <int kBytesPerPixel>
HWY_INLINE void RgbToYccFull(const std::uint8_t* src, int n, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  const hn::ScalableTag<std::int32_t> d32;
  const hn::Rebind<std::uint8_t, decltype(d32)> d8;
  const int lanes = static_cast<int>(hn::Lanes(d32));
  auto convert = [&](int x) {
    if constexpr (kBytesPerPixel == 4 && std::endian::native == std::endian::little) {
      // A pixel is one 32-bit lane, red in its lowest byte: the colours by shift and mask.
      const auto pixels = hn::LoadU(d32, reinterpret_cast<const std::int32_t*>(src + x * 4));
      const auto byte = hn::Set(d32, 0xFF);
      StoreYcc(d32, d8, hn::And(pixels, byte), hn::And(hn::ShiftRight<8>(pixels), byte),
               hn::And(hn::ShiftRight<16>(pixels), byte), y + x, cb + x, cr + x);
    } else {
      hn::Vec<decltype(d8)> r, g, b, a;
      if constexpr (kBytesPerPixel == 4)
        hn::LoadInterleaved4(d8, src + x * 4, r, g, b, a);
      else
        hn::LoadInterleaved3(d8, src + x * 3, r, g, b);
      StoreYcc(d32, d8, hn::PromoteTo(d32, r), hn::PromoteTo(d32, g), hn::PromoteTo(d32, b), y + x, cb + x, cr + x);
    }
  };
  int x = 0;
  for (; x + lanes <= n; x += lanes) convert(x);
  if (x < n) convert(n - lanes);  // the last pixels, overlapping ones already done
}

void RgbToYcc(const std::uint8_t* src, int bytes_per_pixel, int n, std::uint8_t* y, std::uint8_t* cb,
              std::uint8_t* cr) {
  const int lanes = static_cast<int>(hn::Lanes(hn::ScalableTag<std::int32_t>()));
  if (n < lanes) {
    // Fewer pixels than a vector: through a buffer of one vector's size.
    constexpr int kMax = HWY_MAX_BYTES / 4;
    std::uint8_t in[kMax * 4] = {}, out_y[kMax], out_cb[kMax], out_cr[kMax];
    std::memcpy(in, src, static_cast<std::size_t>(n) * bytes_per_pixel);
    RgbToYcc(in, bytes_per_pixel, lanes, out_y, out_cb, out_cr);
    std::memcpy(y, out_y, static_cast<std::size_t>(n));
    std::memcpy(cb, out_cb, static_cast<std::size_t>(n));
    std::memcpy(cr, out_cr, static_cast<std::size_t>(n));
    return;
  }
  if (bytes_per_pixel == 4)
    RgbToYccFull<4>(src, n, y, cb, cr);
  else
    RgbToYccFull<3>(src, n, y, cb, cr);
}

// ---------------------------------------------------------------------------------------
// Decoder

// One 8-point inverse DCT down coefficients[0..7] into out[0..7], as the scalar idct_1d.
template <int kNonZero, class V>
HWY_INLINE void InverseDct1d(const V* coefficients, V* out) {
  // The inputs from index kNonZero on are known to be zero: their products fold away.
  V x[8];
  for (int u = 0; u < 8; u++) x[u] = u < kNonZero ? coefficients[u] : hn::Zero(hn::DFromV<V>());
  const V z1 = hn::Mul(hn::Add(x[2], x[6]), Splat<V>(FIX_0_541196100));
  const V even2 = hn::Sub(z1, hn::Mul(x[6], Splat<V>(FIX_1_847759065)));
  const V even3 = hn::Add(z1, hn::Mul(x[2], Splat<V>(FIX_0_765366865)));
  const V even0 = hn::ShiftLeft<kDctConstBits>(hn::Add(x[0], x[4]));
  const V even1 = hn::ShiftLeft<kDctConstBits>(hn::Sub(x[0], x[4]));
  const V tmp10 = hn::Add(even0, even3), tmp13 = hn::Sub(even0, even3);
  const V tmp11 = hn::Add(even1, even2), tmp12 = hn::Sub(even1, even2);

  const V z5 = hn::Mul(hn::Add(hn::Add(x[7], x[5]), hn::Add(x[3], x[1])), Splat<V>(FIX_1_175875602));
  const V a = hn::Mul(hn::Add(x[7], x[1]), Splat<V>(-FIX_0_899976223));
  const V b = hn::Mul(hn::Add(x[5], x[3]), Splat<V>(-FIX_2_562915447));
  const V c = hn::Sub(z5, hn::Mul(hn::Add(x[7], x[3]), Splat<V>(FIX_1_961570560)));
  const V e = hn::Sub(z5, hn::Mul(hn::Add(x[5], x[1]), Splat<V>(FIX_0_390180644)));
  const V odd0 = hn::Add(hn::Mul(x[7], Splat<V>(FIX_0_298631336)), hn::Add(a, c));
  const V odd1 = hn::Add(hn::Mul(x[5], Splat<V>(FIX_2_053119869)), hn::Add(b, e));
  const V odd2 = hn::Add(hn::Mul(x[3], Splat<V>(FIX_3_072711026)), hn::Add(b, c));
  const V odd3 = hn::Add(hn::Mul(x[1], Splat<V>(FIX_1_501321110)), hn::Add(a, e));

  out[0] = hn::Add(tmp10, odd3);
  out[7] = hn::Sub(tmp10, odd3);
  out[1] = hn::Add(tmp11, odd2);
  out[6] = hn::Sub(tmp11, odd2);
  out[2] = hn::Add(tmp12, odd1);
  out[5] = hn::Sub(tmp12, odd1);
  out[3] = hn::Add(tmp13, odd0);
  out[4] = hn::Sub(tmp13, odd0);
}

// 16 samples from coefficients[0..7] into out[0..15], as the scalar upsample_1d.
template <int kNonZero, class V>
HWY_INLINE void Upsample1d(const V* coefficients, V* out) {
  // The inputs from index kNonZero on are known to be zero: their products fold away.
  V x[8];
  for (int u = 0; u < 8; u++) x[u] = u < kNonZero ? coefficients[u] : hn::Zero(hn::DFromV<V>());
  auto basis = [](int n, int u) { return Splat<V>(kUpsampleBasis[n][u]); };
  const V dc = hn::Mul(x[0], basis(0, 0));
  V terms_0_4[4];
  for (int n = 0; n < 2; n++) {
    const V term_4 = hn::Mul(x[4], basis(n, 4));
    terms_0_4[n] = hn::Add(dc, term_4);
    terms_0_4[3 - n] = hn::Sub(dc, term_4);
  }
  V even[8];
  for (int n = 0; n < 4; n++) {
    const V terms_2_6 = hn::Add(hn::Mul(x[2], basis(n, 2)), hn::Mul(x[6], basis(n, 6)));
    even[n] = hn::Add(terms_0_4[n], terms_2_6);
    even[7 - n] = hn::Sub(terms_0_4[n], terms_2_6);
  }
  for (int n = 0; n < 8; n++) {
    const V odd = hn::Add(hn::Add(hn::Mul(x[1], basis(n, 1)), hn::Mul(x[3], basis(n, 3))),
                           hn::Add(hn::Mul(x[5], basis(n, 5)), hn::Mul(x[7], basis(n, 7))));
    out[n] = hn::Add(even[n], odd);
    out[15 - n] = hn::Sub(even[n], odd);
  }
}

// Dequantised coefficients, natural order.
HWY_INLINE void Dequantize(const std::int16_t* block, const std::uint16_t* quant, std::int32_t* coef) {
  const D4 d;
  const hn::Rebind<std::int16_t, D4> d16;
  const hn::Rebind<std::uint16_t, D4> du16;
  for (int i = 0; i < 64; i += 4)
    hn::StoreU(hn::Mul(hn::PromoteTo(d, hn::LoadU(d16, block + i)), hn::PromoteTo(d, hn::LoadU(du16, quant + i))),
               d, coef + i);
}

// Writes rows x cols samples (cols a multiple of 4), given transposed as cols x rows
// values before the final descale, level-shifted and clamped to 0..255.
template <int kDescaleBits>
HWY_INLINE void StoreSamples(const std::int32_t* transposed, int rows, int cols, std::uint8_t* dest, int stride) {
  const D4 d;
  const hn::Rebind<std::uint8_t, D4> d8;
  alignas(16) std::int32_t m[16 * 16];
  Transpose(transposed, rows, m, cols, cols, rows);
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c += 4)
      hn::StoreU(hn::DemoteTo(d8, hn::Add(Descale<kDescaleBits>(hn::LoadU(d, m + r * cols + c)), K(128))), d8,
                 dest + r * stride + c);
}

#ifdef VARNO_JPEG_ROW_VECTORS
// Dequantised coefficients, a row of the block in each vector.
HWY_INLINE void DequantizeRows(const std::int16_t* block, const std::uint16_t* quant, V8* rows) {
  const D8 d;
  const hn::Rebind<std::int16_t, D8> d16;
  const hn::Rebind<std::uint16_t, D8> du16;
  for (int r = 0; r < 8; r++)
    rows[r] = hn::Mul(hn::PromoteTo(d, hn::LoadU(d16, block + r * 8)), hn::PromoteTo(d, hn::LoadU(du16, quant + r * 8)));
}

// Stores eight samples from a vector of values before the final descale.
template <int kDescaleBits>
HWY_INLINE void StoreRow(V8 row, std::uint8_t* dest) {
  const hn::Rebind<std::uint8_t, D8> d8;
  hn::StoreU(hn::DemoteTo(d8, hn::Add(Descale<kDescaleBits>(row), Splat<V8>(128))), d8, dest);
}

template <int kNonZero>
HWY_INLINE void InverseDct8x8Rows(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* dest,
                                  int stride) {
  V8 x[8], out[8];
  DequantizeRows(block, quant, x);
  InverseDct1d<kNonZero>(x, out);
  for (int i = 0; i < 8; i++) x[i] = Descale<kDctConstBits - kDctPass1Bits>(out[i]);
  Transpose8(x);
  InverseDct1d<kNonZero>(x, out);
  Transpose8(out);
  for (int r = 0; r < 8; r++) StoreRow<kDctConstBits + kDctPass1Bits + 3>(out[r], dest + r * stride);
}

template <int kNonZero>
HWY_INLINE void InverseDct16x16Rows(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* dest,
                                    int stride) {
  V8 x[8], work[16];
  DequantizeRows(block, quant, x);
  Upsample1d<kNonZero>(x, work);
  for (int n = 0; n < 16; n++) work[n] = Descale<kDctConstBits - kDctPass1Bits>(work[n]);
  for (int group = 0; group < 16; group += 8) {
    // Rows group..group + 7: their coefficients, one vector per coefficient, upsampled
    // to 16 samples each, turned back into rows of 8 + 8 samples.
    V8 out[16];
    Transpose8(work + group);
    Upsample1d<kNonZero>(work + group, out);
    Transpose8(out);
    Transpose8(out + 8);
    for (int r = 0; r < 8; r++) {
      StoreRow<kDctConstBits + kDctPass1Bits>(out[r], dest + (group + r) * stride);
      StoreRow<kDctConstBits + kDctPass1Bits>(out[8 + r], dest + (group + r) * stride + 8);
    }
  }
}
#else
template <int kNonZero>
HWY_INLINE void InverseDct8x8Rows(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* dest,
                                  int stride) {
  const D4 d;
  alignas(16) std::int32_t coef[64];
  alignas(16) std::int32_t work[64];
  alignas(16) std::int32_t t[64];
  Dequantize(block, quant, coef);
  for (int half = 0; half < 8; half += 4) {
    V4 x[8], out[8];
    for (int i = 0; i < 8; i++) x[i] = hn::LoadU(d, coef + i * 8 + half);
    InverseDct1d<kNonZero>(x, out);
    for (int i = 0; i < 8; i++) hn::StoreU(Descale<kDctConstBits - kDctPass1Bits>(out[i]), d, work + i * 8 + half);
  }
  Transpose(work, 8, t, 8, 8, 8);
  for (int half = 0; half < 8; half += 4) {
    V4 x[8], out[8];
    for (int i = 0; i < 8; i++) x[i] = hn::LoadU(d, t + i * 8 + half);
    InverseDct1d<kNonZero>(x, out);
    for (int i = 0; i < 8; i++) hn::StoreU(out[i], d, work + i * 8 + half);
  }
  StoreSamples<kDctConstBits + kDctPass1Bits + 3>(work, 8, 8, dest, stride);
}

template <int kNonZero>
HWY_INLINE void InverseDct16x16Rows(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* dest,
                                    int stride) {
  const D4 d;
  alignas(16) std::int32_t coef[64];
  alignas(16) std::int32_t work[16 * 8];
  alignas(16) std::int32_t t[8 * 16];
  alignas(16) std::int32_t samples[16 * 16];
  Dequantize(block, quant, coef);
  for (int half = 0; half < 8; half += 4) {
    V4 x[8], out[16];
    for (int i = 0; i < 8; i++) x[i] = hn::LoadU(d, coef + i * 8 + half);
    Upsample1d<kNonZero>(x, out);
    for (int n = 0; n < 16; n++) hn::StoreU(Descale<kDctConstBits - kDctPass1Bits>(out[n]), d, work + n * 8 + half);
  }
  Transpose(work, 8, t, 16, 16, 8);
  for (int quarter = 0; quarter < 16; quarter += 4) {
    V4 x[8], out[16];
    for (int i = 0; i < 8; i++) x[i] = hn::LoadU(d, t + i * 16 + quarter);
    Upsample1d<kNonZero>(x, out);
    for (int n = 0; n < 16; n++) hn::StoreU(out[n], d, samples + n * 16 + quarter);
  }
  StoreSamples<kDctConstBits + kDctPass1Bits>(samples, 16, 16, dest, stride);
}
#endif

void InverseDct8x8(const std::int16_t* block, const std::uint16_t* quant, int extent, std::uint8_t* dest,
                   int stride) {
  if (extent <= 2)
    InverseDct8x8Rows<2>(block, quant, dest, stride);
  else if (extent <= 4)
    InverseDct8x8Rows<4>(block, quant, dest, stride);
  else
    InverseDct8x8Rows<8>(block, quant, dest, stride);
}

void InverseDct16x16(const std::int16_t* block, const std::uint16_t* quant, int extent, std::uint8_t* dest,
                     int stride) {
  if (extent <= 2)
    InverseDct16x16Rows<2>(block, quant, dest, stride);
  else if (extent <= 4)
    InverseDct16x16Rows<4>(block, quant, dest, stride);
  else
    InverseDct16x16Rows<8>(block, quant, dest, stride);
}

template <class D32, class D8>
HWY_INLINE void ConvertYcc(D32 d32, D8 d8, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                           std::uint8_t* out) {
  const auto luma = hn::PromoteTo(d32, hn::LoadU(d8, y));
  const auto blue = hn::Sub(hn::PromoteTo(d32, hn::LoadU(d8, cb)), hn::Set(d32, 128));
  const auto red = hn::Sub(hn::PromoteTo(d32, hn::LoadU(d8, cr)), hn::Set(d32, 128));
  const auto half = hn::Set(d32, 32768);
  const auto r = hn::Add(luma, hn::ShiftRight<16>(hn::Add(hn::Mul(red, hn::Set(d32, 91881)), half)));
  const auto b = hn::Add(luma, hn::ShiftRight<16>(hn::Add(hn::Mul(blue, hn::Set(d32, 116130)), half)));
  const auto g = hn::Add(luma, hn::ShiftRight<16>(hn::Add(
                                   hn::Add(hn::Mul(red, hn::Set(d32, -46802)), hn::Mul(blue, hn::Set(d32, -22554))),
                                   half)));
  if constexpr (std::endian::native == std::endian::little) {
    // A pixel is one 32-bit lane, red in its lowest byte: the colours clamped to 0..255
    // and shifted into place.
    const auto zero = hn::Zero(d32);
    const auto top = hn::Set(d32, 255);
    auto clamped = [&](hn::Vec<D32> v) { return hn::Min(hn::Max(v, zero), top); };
    const auto pixels = hn::Or(hn::Or(clamped(r), hn::ShiftLeft<8>(clamped(g))),
                               hn::Or(hn::ShiftLeft<16>(clamped(b)), hn::Set(d32, static_cast<std::int32_t>(0xFF000000u))));
    hn::StoreU(pixels, d32, reinterpret_cast<std::int32_t*>(out));
  } else {
    // The demotion saturates, which is the clamp to 0..255.
    hn::StoreInterleaved4(hn::DemoteTo(d8, r), hn::DemoteTo(d8, g), hn::DemoteTo(d8, b), hn::Set(d8, 255), d8, out);
  }
}

void YccToRgba(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int n, std::uint8_t* out) {
  const hn::ScalableTag<std::int32_t> d32;
  const hn::Rebind<std::uint8_t, decltype(d32)> d8;
  const int lanes = static_cast<int>(hn::Lanes(d32));
  if (n < lanes) {
    constexpr int kMax = HWY_MAX_BYTES / 4;
    std::uint8_t in_y[kMax] = {}, in_cb[kMax] = {}, in_cr[kMax] = {}, rgba[kMax * 4];
    std::memcpy(in_y, y, static_cast<std::size_t>(n));
    std::memcpy(in_cb, cb, static_cast<std::size_t>(n));
    std::memcpy(in_cr, cr, static_cast<std::size_t>(n));
    ConvertYcc(d32, d8, in_y, in_cb, in_cr, rgba);
    std::memcpy(out, rgba, static_cast<std::size_t>(n) * 4);
    return;
  }
  // A screen's rows are mostly runs of one colour: a group of 16 pixels all of one colour
  // is filled with that colour's pixels, converted once for the run. The test takes a
  // group's components in 128-bit vectors (every target has them).
  constexpr int kGroup = 16;
  static_assert(HWY_MAX_BYTES / 4 <= kGroup, "a group holds whole conversions: the run's pixels fit run_rgba");
  const hn::FixedTag<std::uint8_t, kGroup> group;
  auto spread = [&](const std::uint8_t* p) { return hn::Xor(hn::LoadU(group, p), hn::Set(group, *p)); };
  auto none = [&](hn::Vec<decltype(group)> differences) { return hn::AllTrue(group, hn::Eq(differences, hn::Zero(group))); };
  HWY_ALIGN std::uint8_t run_rgba[kGroup * 4];
  std::uint32_t run_key = ~0u;  // Y, Cb, Cr of the colour in run_rgba; none at first
  int x = 0;
  for (; x + kGroup <= n; x += kGroup) {
    // Luma first: in a photograph it alone rules out nearly every group.
    if (none(spread(y + x)) && none(hn::Or(spread(cb + x), spread(cr + x)))) {
      const std::uint32_t key = std::uint32_t{y[x]} << 16 | std::uint32_t{cb[x]} << 8 | cr[x];
      if (key != run_key) {
        run_key = key;
        for (int i = 0; i < kGroup; i += lanes) ConvertYcc(d32, d8, y + x, cb + x, cr + x, run_rgba + i * 4);
      }
      std::memcpy(out + x * 4, run_rgba, sizeof(run_rgba));
    } else {
      for (int i = 0; i < kGroup; i += lanes) ConvertYcc(d32, d8, y + x + i, cb + x + i, cr + x + i, out + (x + i) * 4);
    }
  }
  for (; x + lanes <= n; x += lanes) ConvertYcc(d32, d8, y + x, cb + x, cr + x, out + x * 4);
  if (x < n) ConvertYcc(d32, d8, y + n - lanes, cb + n - lanes, cr + n - lanes, out + (n - lanes) * 4);
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace jpeg_simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace jpeg_simd {

HWY_EXPORT(RgbToYcc);
HWY_EXPORT(QuantizedBlocks);
HWY_EXPORT(InverseDct8x8);
HWY_EXPORT(InverseDct16x16);
HWY_EXPORT(YccToRgba);

#if HWY_ARCH_ARM_A64
// Every 64-bit ARM processor has NEON, the baseline this file is compiled for. Highway's
// run-time check of this version also wants the AES extension, which the Raspberry Pi's
// processors lack, so there the kernels are called for the baseline directly.
#define VARNO_JPEG_DISPATCH(name) HWY_STATIC_DISPATCH(name)
std::int64_t usable_targets() { return HWY_STATIC_TARGET; }
#elif HWY_ARCH_ARM_V7
// 32-bit ARM: this Highway has no run-time dispatch there, and Debian's baseline has no
// NEON, so the build compiles this file alone for NEON (every Raspberry Pi from the Pi 2
// on has it) and the kernels run only where the processor reports NEON; elsewhere the
// scalar codec does the work.
#define VARNO_JPEG_DISPATCH(name) HWY_STATIC_DISPATCH(name)
std::int64_t usable_targets() {
  if constexpr (HWY_STATIC_TARGET != HWY_NEON) return 0;
  return (getauxval(AT_HWCAP) & HWCAP_NEON) ? HWY_NEON : 0;
}
#else
#define VARNO_JPEG_DISPATCH(name) HWY_DYNAMIC_DISPATCH(name)
std::int64_t usable_targets() { return hwy::SupportedTargets() & HWY_TARGETS & ~HWY_SCALAR; }
#endif

namespace {

// The best target the kernels can run on here (the lowest bit is the best); 0 for none.
std::int64_t best_target() {
  const std::int64_t targets = usable_targets();
  return targets & -targets;
}

bool vector_available() { return best_target() != 0; }

bool vector_wanted() {
  const char* scalar = std::getenv("VARNO_JPEG_SCALAR");
  return vector_available() && !(scalar && std::strcmp(scalar, "1") == 0);
}

}  // namespace

std::atomic<bool> detail::vector_on{vector_wanted()};

void set_vector_enabled(bool on) { detail::vector_on.store(on && vector_available(), std::memory_order_relaxed); }

const char* vector_target() { return vector_enabled() ? hwy::TargetName(best_target()) : "scalar"; }

void rgb_to_ycc(const std::uint8_t* src, int bytes_per_pixel, int n, std::uint8_t* y, std::uint8_t* cb,
                std::uint8_t* cr) {
  VARNO_JPEG_DISPATCH(RgbToYcc)(src, bytes_per_pixel, n, y, cb, cr);
}

void quantized_blocks(const std::uint8_t* const src[2], int stride, int horizontal, int vertical,
                      const divisors& steps, std::int16_t* const coefficients[2], std::uint64_t non_zero[2]) {
  VARNO_JPEG_DISPATCH(QuantizedBlocks)(src, stride, horizontal, vertical, steps, coefficients, non_zero);
}

void inverse_dct_8x8(const std::int16_t* block, const std::uint16_t* quant, int extent, std::uint8_t* dest,
                     int stride) {
  VARNO_JPEG_DISPATCH(InverseDct8x8)(block, quant, extent, dest, stride);
}

void inverse_dct_16x16(const std::int16_t* block, const std::uint16_t* quant, int extent, std::uint8_t* dest,
                       int stride) {
  VARNO_JPEG_DISPATCH(InverseDct16x16)(block, quant, extent, dest, stride);
}

void ycc_to_rgba(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int n, std::uint8_t* out) {
  VARNO_JPEG_DISPATCH(YccToRgba)(y, cb, cr, n, out);
}

}  // namespace jpeg_simd
#endif  // HWY_ONCE
