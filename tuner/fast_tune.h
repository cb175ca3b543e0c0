#pragma once
// The fast search (AutoTuneTipo 'F'), a full tune beside the sweep and the
// start-point search. From the SWR readings alone: a stored setting of the
// slot is tried first and kept when it matches; otherwise the antenna alone
// (the tuner bypassed) and three settings measure the load, the load is
// fitted to those readings through the nominal L-network (with the coils'
// loss and the inductance of the relays' leads the readings fit best), the tuner jumps to the fitted load's match, and
// a local walk of shrinking steps in L and C follows. Once a walk settles,
// every reading so far fits the load again and that match is measured, up to
// four times. The parts of a real tuner differ from their nominal steps; the
// fits only have to land near the match, the walks measure the rest. Where no
// setting beats the antenna alone, the tune ends bypassed. It ends like the other
// full tunes: stored in the tune memory, errors 12/13/18, the target SWR, the
// step limit and the abort by the tune key.

namespace varno {

struct Works;

// One step of the fast search (states from kTuneStateFast on).
void FastTuneStep(Works& works);
// Back to the state of a fresh start (tests).
void resetFastTune();

}  // namespace varno
