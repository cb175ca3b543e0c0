#pragma once
// Conversions from the amplifier's measurements to what the meters and texts
// show: dBm, the non-linear SWR scale, peak hold, Fahrenheit, the PA voltage.
#include <cstdint>

namespace varno {

struct Works;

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
