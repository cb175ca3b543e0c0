#pragma once
// Tune memories per bank, antenna and frequency slot.
namespace varno {
struct Works;
// Puts the stored tune of the antenna for the current frequency into tuneVal.
void LoadTuneFromMEM(Works& works, int antenna);
}  // namespace varno
