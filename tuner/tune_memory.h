#pragma once
// Tune memories per bank, antenna and frequency slot.
namespace varno {
struct Works;
// Puts the stored tune of the antenna for the current frequency into tuneVal.
void LoadTuneFromMEM(Works& works, int antenna);
// After a frequency or antenna change: the stored tune, or (clearIfNone) a cleared tuner.
void GestioneLoadTuneVal(Works& works, int clearIfNone);
// Stores the present tune value in the memory of (bank, antenna) and saves its file.
void InsertTuneToMem(Works& works, int bank, int antenna);
// File I/O of the tune memory of one antenna of a bank.
void LoadTabAtu(Works& works, int bank, int antenna);
void SaveTabAtu(Works& works, int bank, int antenna);
}  // namespace varno
