#pragma once
// The fast search (AutoTuneTipo 'F'), a full tune beside the sweep and the
// start-point search. From the SWR readings alone: a stored setting of the
// slot is tried first and kept when it matches; otherwise four settings
// measure the load, the load is fitted to those readings through the nominal
// L-network, the tuner jumps to the fitted load's match, and a local walk of
// shrinking steps in L and C finishes on the lowest SWR it measures. The
// parts of a real tuner differ from their nominal steps; the fit only has to
// land near the match, the walk measures the rest. It ends like the other
// full tunes: stored in the tune memory, errors 12/13/18, the target SWR, the
// step limit and the abort by the tune key.

namespace varno {

struct Works;

// One step of the fast search (states from kTuneStateFast on).
void FastTuneStep(Works& works);
// Back to the state of a fresh start (tests).
void resetFastTune();

}  // namespace varno
