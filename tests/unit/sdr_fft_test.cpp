// The receiver's spectrum line: the transform, the levels and positions of
// tones, the byte limits and the two line lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <vector>

#include "main/setup.h"
#include "sdr/fft.h"
#include "sdr/zolread.h"
#include "station/works.h"

namespace varno::test {
namespace {

// Interleaved I/Q of a complex tone exp(j 2 pi k n / N) at amplitude a.
std::vector<float> tone(int n, double bin, double amplitude) {
  std::vector<float> iq(8192, 0.0f);
  for (int i = 0; i < n; ++i) {
    const double phase = 2 * std::numbers::pi * bin * i / n;
    iq[2 * i] = static_cast<float>(amplitude * std::cos(phase));
    iq[2 * i + 1] = static_cast<float>(amplitude * std::sin(phase));
  }
  return iq;
}

// Where bin k (negative below 0) appears in the line of an N-point transform,
// or -1 when the decimation drops it.
int linePosition(int n, int k) {
  const int shifted = ((k % n) + n + n / 2) % n;
  const int first = n == 4096 ? 341 : 170;
  const int count = n == 4096 ? 1706 : 854;
  if (shifted < first || (shifted - first) % 2) return -1;
  const int i = (shifted - first) / 2;
  return i < count ? i : -1;
}

// The byte of a bin-centred tone: its windowed peak |X| = a * N * 0.35875 (the
// window's mean), divided by N/2.
uint8_t toneByte(double amplitude) {
  const double db = 20 * std::log10(amplitude * 2 * 0.35875);
  return static_cast<uint8_t>(std::clamp(static_cast<int>(db), -192, 50) + 192);
}

TEST(SpectrumTransform, MatchesTheDefinitionOfTheDft) {
  for (int n : {2048, 4096}) {
    SpectrumFft fft;
    fft.prepare(n);
    std::mt19937 rng(n);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> re(n), im(n);
    std::vector<std::complex<double>> x(n);
    for (int i = 0; i < n; ++i) x[i] = {re[i] = u(rng), im[i] = u(rng)};
    fft.transform(re.data(), im.data());
    double worst = 0;
    for (int k : {0, 1, 2, 3, 5, 17, n / 4, n / 2 - 1, n / 2, n / 2 + 1, n - 3, n - 1}) {
      std::complex<double> sum = 0;
      for (int i = 0; i < n; ++i)
        sum += x[i] * std::polar(1.0, -2 * std::numbers::pi * double(k) * i / n);
      worst = std::max(worst, std::abs(sum - std::complex<double>(re[k], im[k])));
    }
    EXPECT_LT(worst, 1e-9) << "N = " << n;
  }
}

class FftCalcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    works.setup = &setup;
    initSetup(works);
    works.wsConnected = 1;
    lines().clear();
    setSpectrumLineSink(collect);
  }
  void TearDown() override { setSpectrumLineSink(nullptr); }

  static std::vector<std::vector<uint8_t>>& lines() {
    static std::vector<std::vector<uint8_t>> l;
    return l;
  }
  static void collect(Works&, const uint8_t* line, int length) { lines().emplace_back(line, line + length); }

  // The line of one call of fftCalc on the given samples.
  std::vector<uint8_t> lineOf(const std::vector<float>& iq) {
    lines().clear();
    fftCalc(iq.data(), static_cast<int>(iq.size()), works);
    return lines().empty() ? std::vector<uint8_t>{} : lines().back();
  }

  SetupRecord setup{};
  Works works;
};

TEST_F(FftCalcTest, ToneLandsAtItsPositionAndLevel) {
  struct Case {
    char enable1600;
    int n;
    int bin;  // negative: below the centre
    double amplitude;
  };
  const Case cases[] = {
      {'1', 4096, 385, 0.01},   {'1', 4096, -1001, 0.5},  {'1', 4096, 1, 1e-4},
      {'0', 2048, 192, 0.01},   {'0', 2048, -600, 0.2},   {'0', 2048, 0, 3e-3},
  };
  for (const Case& c : cases) {
    setup.Enable1600 = c.enable1600;
    const std::vector<uint8_t> line = lineOf(tone(c.n, c.bin, c.amplitude));
    ASSERT_EQ(line.size(), c.n == 4096 ? 1706u : 854u);
    const int at = linePosition(c.n, c.bin);
    ASSERT_GE(at, 0) << "case bin " << c.bin;
    EXPECT_EQ(line[at], toneByte(c.amplitude)) << "N " << c.n << " bin " << c.bin;
    // The peak is the tone: every other kept value lies well below it.
    for (int i = 0; i < int(line.size()); ++i)
      if (std::abs(i - at) > 3) {
        ASSERT_LT(line[i] + 40, line[at]) << "N " << c.n << " bin " << c.bin << " at " << i;
      }
  }
}

// A tone between two bins leaks into its neighbours; the Blackman-Harris
// window holds that leakage more than 90 dB down a few bins away (a plain
// or mistaken window leaves it tens of dB higher).
TEST_F(FftCalcTest, WindowHoldsTheLeakageOfAToneBetweenBins) {
  for (char enable1600 : {'0', '1'}) {
    setup.Enable1600 = enable1600;
    const int n = enable1600 == '0' ? 2048 : 4096;
    const int bin = n == 4096 ? 385 : 192;
    const std::vector<uint8_t> line = lineOf(tone(n, bin + 0.5, 0.5));
    const int at = linePosition(n, bin);
    for (int i = 0; i < int(line.size()); ++i) {
      if (std::abs(i - at) <= 4) continue;
      ASSERT_LT(line[i] + 85, line[at]) << "N " << n << " at " << i;
    }
  }
}

TEST_F(FftCalcTest, LevelsAreHeldBetweenTheFloorAndTheCeiling) {
  for (char enable1600 : {'0', '1'}) {
    setup.Enable1600 = enable1600;
    const int n = enable1600 == '0' ? 2048 : 4096;
    // No signal: every bin is the floor, byte 0 (not a negative or undefined level).
    for (uint8_t v : lineOf(std::vector<float>(8192, 0.0f))) ASSERT_EQ(v, 0);
    // |X| of 1000 and above is the ceiling, byte 242.
    const double atThousand = 1000 / (2 * 0.35875);
    const int bin = n == 4096 ? 101 : 100;
    for (double amplitude : {atThousand * 1.001, atThousand * 50}) {
      const std::vector<uint8_t> line = lineOf(tone(n, bin, amplitude));
      EXPECT_EQ(line[linePosition(n, bin)], 242) << amplitude;
    }
  }
}

TEST_F(FftCalcTest, SwitchingEnable1600RebuildsForTheOtherLength) {
  // Alternate between the two lengths; each line must be right for its own N.
  for (char enable1600 : {'1', '0', '1', '0'}) {
    setup.Enable1600 = enable1600;
    const int n = enable1600 == '0' ? 2048 : 4096;
    const int bin = n == 4096 ? 601 : 300;  // the same 28.17 kHz in both
    const std::vector<uint8_t> line = lineOf(tone(n, bin, 0.05));
    ASSERT_EQ(line.size(), n == 4096 ? 1706u : 854u);
    EXPECT_EQ(line[linePosition(n, bin)], toneByte(0.05)) << "Enable1600 " << enable1600;
  }
}

TEST_F(FftCalcTest, NothingIsSentWithoutARemoteClientOrEnoughSamples) {
  works.wsConnected = 0;
  EXPECT_TRUE(lineOf(tone(4096, 10, 0.1)).empty());
  works.wsConnected = 1;
  const std::vector<float> short_(4000, 0.5f);  // fewer than N complex samples
  EXPECT_TRUE(lineOf(short_).empty());
}

}  // namespace
}  // namespace varno::test
