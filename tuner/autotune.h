#pragma once
// The automatic antenna tuning search, one step per reply of the micro.
namespace varno {
struct Works;
// One step of the running tune; called by the reply decoder while tunePhase is 1.
void TuneTask(Works& works);
// The tune key: starts a tune (fine or complete by tuneFine) or aborts the running one.
void GoTune(Works& works);
// Starts a tune (the tuner must not be bypassed): queues the start commands
// and sets tunePhase to 1.
void StartAutotune(Works& works);
// Ends the tune: a best SWR above 6.0 raises error 18 and stores nothing;
// otherwise the present setting is stored when store is set.
void EscAutoTune(Works& works, int store);
}  // namespace varno
