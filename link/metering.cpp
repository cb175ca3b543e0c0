/*
 * Converts the amplifier's raw readings into what the meters show. A peak-hold filter is shared by
 * both power meters. It also holds the piecewise-linear SWR scale, the SWR derived from forward
 * and reflected power, the PA voltage and current, and calibration lookups that fall back to
 * built-in coefficients when no band table is loaded. The meter settings defined here are read on
 * every call, so a setup change applies from the next reading.
 */
#include "link/metering.h"

#include <cmath>
#include <iterator>

#include "station/works.h"

namespace varno {

std::atomic<int> number_ofStep_meter_FWD{60};
std::atomic<int> number_ofStep_meter_REFL{60};
std::atomic<int> number_ofStep_meter_SWR{60};
std::atomic<int> number_ofStep_meter_PW{60};
std::atomic<int> fattoremedia{2};
std::atomic<double> PeakDecrement{1.0};
std::atomic<int> PeakDecrementTime{1};
std::atomic<int> TimerPeakSec{3000};

namespace {

// Calibration when there is no band table: forward, reflected, input, directivity.
constexpr float kDefaultK[] = {5.15657894e-06f, 3.32627542e-06f, 5.50781033e-06f, -0.007f};

struct SwrPoint {
  float swr;
  float position;
};

// SWR to the position on the 0..60 scale of the SWR meter.
constexpr SwrPoint CONV_SWR[] = {{1.0f, 0},   {1.5f, 11},  {2.0f, 20},  {3.0f, 30},  {4.0f, 36},   {5.0f, 40},
                                 {6.0f, 43},  {7.0f, 45},  {8.0f, 47},  {9.0f, 48},  {10.0f, 50},  {100.0f, 60}};

constexpr float kSwrNoRatio = 100.0f;
constexpr float kStrayReflectedW = 0.5f;  // reflected power without a carrier that still means trouble

// A higher value is taken at once and restarts the hold count from TimerPeakSec. Otherwise, once
// the hold count is below 1, the peak decays as a weighted mean: fattoremedia 2, peak 30, value 0
// gives (30*2+0)/3 = 20. The hold count is not decremented here.
void peakHold(float value, std::atomic<float>& peak, std::atomic<int>& hold) {
  if (value > peak) {
    peak = value;
    hold = TimerPeakSec.load();
    return;
  }
  if (hold < 1) {
    const float f = static_cast<float>(fattoremedia.load());
    peak = (peak * f + value) / (f + 1.0f);
  }
}

}  // namespace

float ConvertW_to_dBm(float watts) { return 10.0f * std::log10(watts * 1000.0f); }

// Interpolates linearly between the two points around the reading. For example, SWR 2.5 lies
// between {2.0, 20} and {3.0, 30}, giving 20 + 10*0.5/1.0 = 25. A reading below 1.0, the first
// point, maps to 0.
float CalcolaSWR(float swr) {
  for (size_t i = 0; i < std::size(CONV_SWR); ++i) {
    if (CONV_SWR[i].swr > swr) {
      if (i == 0) return 0;
      const SwrPoint& a = CONV_SWR[i - 1];
      const SwrPoint& b = CONV_SWR[i];
      return a.position + (b.position - a.position) * (swr - a.swr) / (b.swr - a.swr);
    }
  }
  // At or above the last point; also a NaN reading, which compares with nothing.
  return std::isnan(swr) ? 0 : CONV_SWR[std::size(CONV_SWR) - 1].position;
}

float SwrShown(float swr) { return swr >= 1.0f ? swr : 1.0f; }

// For example, forward 100 W and reflected 4 W give r = 0.2 and SWR 1.2/0.8 = 1.5. Reflected equal
// to forward gives r = 1, which would divide by zero, so 100 is taken instead.
float SwrFromPowers(float forward, float reflected) {
  float swr = 0;
  if (forward > kMinForwardW) {
    if (forward < reflected) {
      swr = kSwrNoRatio;
    } else {
      float r = std::sqrt(reflected / forward);
      swr = r == 1.0f ? kSwrNoRatio : (1 + r) / (1 - r);
    }
  } else if (reflected > kStrayReflectedW) {
    swr = kSwrNoRatio;
  }
  return swr > kSwrNoRatio ? kSwrNoRatio : swr;
}

void CalcolaPwrPeak(Works& works, float value) { peakHold(value, works.peakFwd, works.peakHoldFwd); }

void CalcolaPwrPeak2(Works& works, float value) { peakHold(value, works.peak2, works.peakHold2); }

float ConversionCelsius_to_Fahrenheit(float celsius) { return celsius * 9 / 5 + 32; }

float CalvTensVadcAmp(const Works& works, uint8_t count) {
  const float divider = works.modelVariant == '1' ? 348.0f : 118.0f;
  // For example, count 255 on the standard variant gives 3.3*118/18, about 21.6 V.
  return count * 3.3f * divider / 255.0f / 18.0f;
}

float PaCurrentAmps(float rawCurrent) {
  constexpr float kFullScaleAmps = 14.05f;
  return rawCurrent / 4096 * kFullScaleAmps;
}

float SearchK(const Works& works, int kind) {
  // With no band table, kinds 0..3 take the built-in coefficients. A frequency in no band row, or
  // any other kind, gives 1.0.
  if (works.bandRows == 0) return kind >= 0 && kind < 4 ? kDefaultK[kind] : 1.0f;
  const int i = SearchBandRow(works, works.freq);
  if (i < 0) return 1.0f;
  const BandRow& r = works.bandTab[static_cast<size_t>(i)];
  switch (kind) {
    case 0: return r.kFwd;
    case 1: return r.kRefl;
    case 2: return r.kPwin;
    case 3: return r.kDir;
    default: return 1.0f;
  }
}

}  // namespace varno
