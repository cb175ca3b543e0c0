#include "sdr/fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace varno {
namespace {

// 4-term Blackman-Harris coefficients.
constexpr double kA0 = 0.35875, kA1 = 0.48829, kA2 = 0.14128, kA3 = 0.01168;

uint8_t dbByte(double db) {
  // NaN and -inf (a zero bin) land on the floor.
  if (!(db > kSpectrumFloorDb)) return 0;
  if (db >= kSpectrumCeilingDb) return kSpectrumCeilingDb - kSpectrumFloorDb;
  return static_cast<uint8_t>(static_cast<int>(db) - kSpectrumFloorDb);
}

}  // namespace

void SpectrumFft::prepare(int n) {
  if (n == n_) return;
  n_ = n;
  const size_t size = static_cast<size_t>(n);
  re_.assign(size, 0.0);
  im_.assign(size, 0.0);

  window_.assign(size, 0.0);
  const double step = 2 * std::numbers::pi / (n - 1);
  for (int i = 1; i < n; ++i)
    window_[i] = kA0 - kA1 * std::cos(step * i) + kA2 * std::cos(2 * step * i) - kA3 * std::cos(3 * step * i);

  // Twiddles by repeated rotation from (1, 0) through -2 pi / N.
  const int half = n / 2;
  cos_.resize(size / 2);
  sin_.resize(size / 2);
  const double rotCos = std::cos(-2 * std::numbers::pi / n), rotSin = std::sin(-2 * std::numbers::pi / n);
  double c = 1.0, s = 0.0;
  for (int k = 0; k < half; ++k) {
    cos_[k] = c;
    sin_[k] = s;
    const double nc = c * rotCos - s * rotSin;
    s = c * rotSin + s * rotCos;
    c = nc;
  }
  // Each stage reads its twiddles contiguously: the stage of half-size h
  // uses W^(j N / 2h) for j < h.
  stageCos_.assign(size, 0.0);
  stageSin_.assign(size, 0.0);
  for (int h = half; h >= 1; h /= 2) {
    const int stride = half / h;
    for (int j = 0; j < h; ++j) {
      stageCos_[h + j] = cos_[j * stride];
      stageSin_[h + j] = sin_[j * stride];
    }
  }

  int bits = 0;
  while ((1 << bits) < n) ++bits;
  bitReversed_.resize(size);
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    bitReversed_[i] = r;
  }
}

// On x86-64 the butterflies are also built for AVX2 and the faster one is
// chosen when the program loads; the arithmetic is the same. (Not under
// ThreadSanitizer: its instrumented chooser would run before the sanitizer
// is ready.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VARNO_FFT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VARNO_FFT_CLONES
#endif

VARNO_FFT_CLONES void SpectrumFft::transform(double* re, double* im) const {
  const int n = n_;
  for (int h = n / 2; h >= 4; h /= 2) {
    const double* __restrict wc = stageCos_.data() + h;
    const double* __restrict ws = stageSin_.data() + h;
    for (int b = 0; b < n; b += 2 * h) {
      double* __restrict r0 = re + b;
      double* __restrict r1 = re + b + h;
      double* __restrict i0 = im + b;
      double* __restrict i1 = im + b + h;
      for (int j = 0; j < h; ++j) {
        const double dr = r0[j] - r1[j], di = i0[j] - i1[j];
        r0[j] += r1[j];
        i0[j] += i1[j];
        r1[j] = dr * wc[j] - di * ws[j];
        i1[j] = dr * ws[j] + di * wc[j];
      }
    }
  }
  // The last two stages in one pass: their twiddles are 1 and -j, so they
  // need no multiplication.
  for (int b = 0; b < n; b += 4) {
    double* r = re + b;
    double* i = im + b;
    // Half-size 2: (0, 2) with W = 1, (1, 3) with W = -j.
    const double a0r = r[0] + r[2], a0i = i[0] + i[2];
    const double b0r = r[0] - r[2], b0i = i[0] - i[2];
    const double a1r = r[1] + r[3], a1i = i[1] + i[3];
    const double b1r = i[1] - i[3], b1i = r[3] - r[1];  // (x1 - x3) * -j
    // Half-size 1: W = 1.
    r[0] = a0r + a1r;
    i[0] = a0i + a1i;
    r[1] = a0r - a1r;
    i[1] = a0i - a1i;
    r[2] = b0r + b1r;
    i[2] = b0i + b1i;
    r[3] = b0r - b1r;
    i[3] = b0i - b1i;
  }
  for (int i = 0; i < n; ++i) {
    const uint32_t r = bitReversed_[i];
    if (static_cast<uint32_t>(i) < r) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
}

VARNO_FFT_CLONES std::span<const uint8_t> SpectrumFft::compute(const float* iq) {
  const int n = n_;
  double* __restrict re = re_.data();
  double* __restrict im = im_.data();
  const double* __restrict w = window_.data();
  for (int i = 0; i < n; ++i) {
    re[i] = iq[2 * i] * w[i];
    im[i] = iq[2 * i + 1] * w[i];
  }
  transform(re, im);

  // |X(k) / (N/2)| in dB; shifted position p holds bin (p + N/2) mod N, so
  // the negative frequencies come first. Only the kept positions are needed.
  const double scale = 2.0 / n;
  const SpectrumDecimation keep = spectrumDecimation(n);
  line_.resize(static_cast<size_t>(keep.count));
  for (int i = 0; i < keep.count; ++i) {
    const int k = (keep.first + 2 * i + n / 2) % n;
    const double xr = re[k] * scale, xi = im[k] * scale;
    line_[i] = dbByte(10.0 * std::log10(xr * xr + xi * xi));
  }
  return line_;
}

}  // namespace varno
