#pragma once
// The automatic antenna tuning search, one step per reply of the micro.
namespace varno {
struct Works;
// One step of the running tune; called by the reply decoder while tunePhase is 1.
void TuneTask(Works& works);
}  // namespace varno
