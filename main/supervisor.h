#pragma once
// The supervisor loop: the station's heartbeat, about 25 ticks a second. Each
// tick draws the main screen (error banner, status line, button strip, the
// two meters or the spectrum) as one frame, of which only what changed since
// the last is drawn and shown (fbBeginFrame), follows the operating frequency and triggers
// the band, filter and antenna switching when it changes, starts the
// automatic tune in work mode 1, runs the screen saver and the LAN refresh,
// sends the status frame to a connected peer, and counts down the peak-hold
// and temperature-log timers in elapsed milliseconds.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varno {

struct Works;

// The supervisor worker; returns when works.running drops to 0.
void timer(Works& works);

// What one tick keeps between ticks: the two counters of the automatic-tune
// trigger of work mode 1.
struct TimerState {
  int cnt = 0;
  int stamp = 0;
  uint64_t nextTemperatureMs = 0;  // when my_temp is due again (monotonic ms)
};
// One tick without its sleep and countdowns: everything up to and including
// showing the frame.
void timerTick(Works& works, TimerState& state);
// The countdowns after a tick that lasted elapsedMs: the link's
// communication-error hold-off, the peak holds with their decay, the
// temperature log interval.
void timerCountdowns(Works& works, int elapsedMs);

// "my_temp": the CPU temperature (first line) and the GPU temperature (second
// line, four characters from column 5). Unusable lines leave the old values.
// False when my_temp could not run or was ended past its time limit.
bool ReadCPUTemp(Works& works);
// Sets works.dateTime ("%Y-%m-%d %H:%M:%S", local time of plat::wallSeconds)
// under works.dateTimeMutex.
void ReadDataOra(Works& works);

// Meter geometry.
// Needle angle (radians) of value v on a scale of `steps` steps: +0.24 of a
// half turn at 0 (left end) to -0.24 at the full scale (right end).
float needleAngle(float v, int steps);
struct NeedleTip {
  int x, y;
};
// Tip of a needle of the meter pivoting at (cx, cy) at angle a.
NeedleTip needleTip(int cx, int cy, float a);
// The value text of a power: "%02.01fW", or in dBm "%02.01fdBm" ("---dBm" below 1 mW).
void powerValueText(const Works& works, float watts, char* text, size_t size);

}  // namespace varno
