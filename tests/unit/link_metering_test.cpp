// Power and SWR metering: the SWR scale, dBm, peak hold, the PA voltage.
#include <gtest/gtest.h>

#include "link/metering.h"
#include "station/works.h"

namespace varno::test {
namespace {

TEST(Metering, SwrScalePositions) {
  struct Case {
    float swr;
    float position;
  } const cases[] = {{0.5f, 0},  {1.0f, 0},   {1.25f, 5.5f}, {1.5f, 11}, {2.5f, 25},
                     {9.5f, 49}, {55.0f, 55}, {100.0f, 60},  {250, 60}};
  for (const Case& c : cases) EXPECT_NEAR(CalcolaSWR(c.swr), c.position, 1e-4) << "SWR " << c.swr;
}

TEST(Metering, SwrFromPowers) {
  struct Case {
    float forward, reflected, swr;
  } const cases[] = {
      {0.2f, 0.6f, 100},  // no carrier but reflected power: no valid ratio
      {0.2f, 0.4f, 0},    // no carrier at all
      {10, 10, 100},      // r = 1
      {5, 10, 100},       // reflected above forward
      {10, 2.5f, 3},      // r = 0.5
      {100, 0, 1},
      {100, 99.99f, 100},  // (1 + r) / (1 - r) above 100 is capped
  };
  for (const Case& c : cases)
    EXPECT_NEAR(SwrFromPowers(c.forward, c.reflected), c.swr, 1e-4) << c.forward << " W / " << c.reflected << " W";
}

TEST(Metering, UnitConversions) {
  EXPECT_NEAR(ConvertW_to_dBm(1), 30, 1e-5);
  EXPECT_NEAR(ConvertW_to_dBm(100), 50, 1e-5);
  EXPECT_FLOAT_EQ(ConversionCelsius_to_Fahrenheit(0), 32);
  EXPECT_FLOAT_EQ(ConversionCelsius_to_Fahrenheit(100), 212);

  Works w;
  w.modelVariant = '1';
  EXPECT_NEAR(CalvTensVadcAmp(w, 255), 63.8, 0.01);
  w.modelVariant = '0';
  EXPECT_NEAR(CalvTensVadcAmp(w, 255), 21.63, 0.01);
  EXPECT_FLOAT_EQ(CalvTensVadcAmp(w, 0), 0);
}

TEST(Metering, PeakHoldsThenDecaysOneThirdPerCall) {
  Works w;
  fattoremedia = 2;
  TimerPeakSec = 3000;
  CalcolaPwrPeak(w, 90);
  EXPECT_FLOAT_EQ(w.peakFwd, 90);
  EXPECT_EQ(w.peakHoldFwd, 3000);
  CalcolaPwrPeak(w, 30);  // the hold time runs: the peak stays
  EXPECT_FLOAT_EQ(w.peakFwd, 90);
  w.peakHoldFwd = 0;  // the supervisor counted it down
  CalcolaPwrPeak(w, 30);
  EXPECT_FLOAT_EQ(w.peakFwd, 70);
  CalcolaPwrPeak(w, 30);
  EXPECT_NEAR(w.peakFwd, 30 + 40.0 * 2 / 3, 1e-4);
  // The second meter keeps its own pair of fields.
  CalcolaPwrPeak2(w, 12);
  EXPECT_FLOAT_EQ(w.peak2, 12);
  EXPECT_EQ(w.peakHold2, 3000);
  EXPECT_NEAR(w.peakFwd, 30 + 40.0 * 2 / 3, 1e-4);
}

}  // namespace
}  // namespace varno::test
