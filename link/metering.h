#pragma once
// Conversions from the amplifier's measurements to what the meters and texts
// show: the power calibration, dBm, the non-linear SWR scale, the meters' scales
// and peak hold, Fahrenheit, the PA voltage.
#include <atomic>
#include <cstdint>

namespace varno {

struct Works;

// Scale steps of the four meters (the forward scale is 120 on the high-power variant).
extern std::atomic<int> number_ofStep_meter_FWD;
extern std::atomic<int> number_ofStep_meter_REFL;
extern std::atomic<int> number_ofStep_meter_SWR;
extern std::atomic<int> number_ofStep_meter_PW;

// Peak-hold settings of the meters (setup keys Peak_media, Peak_ValDec,
// Peak_TimeDec, Peak_Time).
extern std::atomic<int> fattoremedia;
extern std::atomic<double> PeakDecrement;
extern std::atomic<int> PeakDecrementTime;
extern std::atomic<int> TimerPeakSec;

// Calibration coefficient of the power meters at works.freq, from the band
// table's row (built-in coefficients without a table): kind 0 forward,
// 1 reflected, 2 input, 3 directivity.
float SearchK(const Works& works, int kind);

// 10 x log10(watts x 1000).
float ConvertW_to_dBm(float watts);
// SWR to a position 0..60 on the SWR meter scale.
float CalcolaSWR(float swr);
// Forward power, W, at or below which there is no carrier to measure an SWR
// against.
constexpr float kMinForwardW = 0.3f;
// SWR from forward and reflected power: 0 without a carrier, 100 when there is
// no valid ratio, never above 100.
float SwrFromPowers(float forward, float reflected);
// The SWR as it is shown to the operator and clients: 1.0 without a carrier
// (0 is no measurement, not a mismatch) or without a reading.
float SwrShown(float swr);
// Peak hold with slow decay: forward meter (peakFwd/peakHoldFwd) and second
// meter (peak2/peakHold2).
void CalcolaPwrPeak(Works& works, float value);
void CalcolaPwrPeak2(Works& works, float value);
float ConversionCelsius_to_Fahrenheit(float celsius);
// PA supply voltage from its ADC count (0..255).
float CalvTensVadcAmp(const Works& works, uint8_t count);
// PA current in amperes from its 12-bit ADC count (rawCurrent).
float PaCurrentAmps(float rawCurrent);

}  // namespace varno
