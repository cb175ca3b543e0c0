#pragma once
// The automatic antenna tune. It searches the inductance L, the capacitance C
// and the side of the capacitor for the lowest SWR while the transceiver
// sends a carrier. It is not a loop of its own: the reply decoder of the link
// calls TuneTask once per status reply while tunePhase is 1, and the link then
// sends the new tune word, so every step judges the setting the step before
// sent. Four searches: the sweep (AutoTuneTipo '0', the default), the fast
// search (AutoTuneTipo 'F', tuner/fast_tune.h), the start-point search from
// the band's start points (any other AutoTuneTipo), and the fine tune
// (tuneFine set), ±20 single steps of C and L around the present setting.
#include <cstdint>

namespace varno {

struct Works;

// One measured setting.
struct TuneSample {
  float swr = 0;
  float fwd = 0;  // forward power, W
  int32_t L = 0;
  int32_t C = 0;
  uint32_t tuneVal = 0;
};
static_assert(sizeof(TuneSample) == 20, "a tune sample is 20 bytes");

constexpr int kTuneHistory = 10;
constexpr int kTuneStepLimits = 5;

// The search's own state; it belongs to the link thread while a tune runs.
extern TuneSample tuneParam;          // the sample just taken
extern TuneSample miglioretuneParam;  // the best sample so far
extern TuneSample vTuneParam[kTuneHistory];  // the last samples, 0 the newest
extern int cnttune;      // steps since the last reset; in the start-point search the point index
extern int cnttunefine;  // single steps of the sweep's fine passes
// Step limits by autoTuneMaxCicli, shown in the menu as "25sec" ... "5sec".
extern const int SWRTimeoutCICLI[kTuneStepLimits];

// First states of the three searches.
constexpr int kTuneStateSweep = 0;
constexpr int kTuneStateStartPoints = 450;
constexpr int kTuneStateFine = 200;
constexpr int kTuneStateFast = 300;
// The AutoTuneTipo of each full search.
constexpr char kTuneTipoSweep = '0';
constexpr char kTuneTipoStartPoints = '1';
constexpr char kTuneTipoFast = 'F';

// The transceiver's carrier is on (what a full tune waits for before its
// first sample).
bool tuneCarrierPresent(const Works& works);

// The tune key: starts a tune, or aborts the running one without storing.
void GoTune(Works& works);
// Starts a tune (the tuner must not be bypassed): queues the start commands
// and sets tunePhase to 1.
void StartAutotune(Works& works);
// One step of the running tune (link thread, once per status reply).
void TuneTask(Works& works);
// Takes a sample; 1 when the target was reached and the tune has ended.
int TuneStep(Works& works);
// Takes a sample for the fine tune (no history, no target); returns 0.
int TuneStepComplete(Works& works);
// Files tuneParam into the best record and the history.
void CtrlNuovoTune();
// Forgets every sample; the _fast form only takes the present reading.
void Clr_vTuneParam(Works& works);
void Clr_vTuneParam_fast(Works& works);
// Moves the tuner back to the best setting found so far.
void TuneEnd(Works& works);
// Ends the tune: a best SWR above 6.0 raises error 18 and stores nothing;
// otherwise the present setting is stored when store is set.
void EscAutoTune(Works& works, int store);

// Back to the state of a fresh start (tests).
void resetAutotune();

}  // namespace varno
