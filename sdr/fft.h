#pragma once
// The receiver's spectrum line: a Blackman-Harris window, a radix-2
// decimation-in-frequency FFT and one dB byte per kept bin, negative
// frequencies first, every second bin of the central part kept.
#include <cstdint>
#include <span>
#include <vector>

namespace varno {

// dB bytes: the level in dB truncated toward zero and limited to
// kSpectrumFloorDb .. kSpectrumCeilingDb, stored as level - kSpectrumFloorDb.
constexpr int kSpectrumFloorDb = -192;
constexpr int kSpectrumCeilingDb = 50;

// The line kept from an N-point transform: `count` values from shifted
// position `first`, every second one.
struct SpectrumDecimation {
  int first;
  int count;
};
constexpr SpectrumDecimation spectrumDecimation(int n) {
  return n == 4096 ? SpectrumDecimation{341, 1706} : SpectrumDecimation{170, 854};
}

class SpectrumFft {
 public:
  // Builds the window and the twiddles for n points (2048 or 4096) unless
  // they are built for n already.
  void prepare(int n);
  int length() const { return n_; }

  // The dB line of the first n complex samples of iq (I and Q interleaved).
  std::span<const uint8_t> compute(const float* iq);

  // The forward transform in place, natural order in and out:
  // X(k) = sum x(n) e^(-j 2 pi k n / N).
  void transform(double* re, double* im) const;

  const std::vector<double>& window() const { return window_; }

 private:
  int n_ = 0;
  std::vector<double> re_, im_;
  std::vector<double> window_;
  std::vector<double> cos_, sin_;            // cos(2 pi k / N), -sin(2 pi k / N), k < N/2
  std::vector<double> stageCos_, stageSin_;  // the twiddles of the stage of half-size h at [h, 2h)
  std::vector<uint32_t> bitReversed_;
  std::vector<uint8_t> line_;
};

}  // namespace varno
