#pragma once
// The supervisor loop: the station's heartbeat, about 25 ticks a second, and
// the meter and peak-hold settings it works with.
#include <atomic>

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

// The supervisor worker; returns when works.running drops to 0.
void timer(Works& works);

}  // namespace varno
