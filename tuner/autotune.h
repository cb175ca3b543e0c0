#pragma once
// The automatic antenna tuning search, one step per reply of the micro.
namespace varno {
struct Works;
// One step of the running tune; called by the reply decoder while tunePhase is 1.
void TuneTask(Works& works);
// The tune key: starts a tune (fine or complete by tuneFine) or aborts the running one.
void GoTune(Works& works);
}  // namespace varno
