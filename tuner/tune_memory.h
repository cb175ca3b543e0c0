#pragma once
// Tune memories: for each of the three antennas of the current bank, the
// tuner setting (L, C, mode) that matched at each frequency slot. Slots lie
// on a fixed grid (tabAtuStep), fine where the amateur bands are narrow and
// coarse above 29.7 MHz; each antenna table lives in its own file per bank.
#include <cstdint>
#include <string>
#include <string_view>

#include "station/tuner_fields.h"

namespace varno {

struct Works;

// One point of the slot grid: a segment starts at freq and its slots are step apart.
struct AtuStep {
  uint32_t freq;
  int32_t step;  // -1 only ends the table
};
constexpr int kAtuSteps = 23;
extern const AtuStep tabAtuStep[kAtuSteps];
constexpr int kAtuGridSlots = 4649;  // slots of all segments

// The slot of freq, rounded to the nearest slot of its segment, and the
// segment: [segStart, segEnd) in Hz and its slots [idxFirst, idxEnd).
// Frequencies from 54 MHz up fall in the last segment, past its end.
int AtuIdxSearch(uint32_t freq, uint32_t* segStart, uint32_t* segEnd, int* idxFirst, int* idxEnd);
// The frequency of a slot; a boundary slot maps to the end of the lower segment.
uint32_t AtuFreqfromIdx(int index);

// The stored entry of a slot (mode 3 reads as 1); all zero outside the table.
TuneMemEntry LoadTuneValFromTabRam(const Works& works, int index, int antenna);
// Stores one entry; slots outside the table are ignored.
void SaveTuneValsuTabRam(Works& works, const TuneMemEntry& entry, int index, int antenna);
// The stored slot of [idxFirst, idxEnd) nearest to index (the lower one on a
// tie), or -1 when the segment holds none.
int SearchBestTune(const Works& works, int index, int idxFirst, int idxEnd, int antenna);
// 1 when neither the slot nor any slot of its segment holds a setting, else 0.
int EsisteTuneValInTabRam(const Works& works, int index, int idxFirst, int idxEnd, int antenna);

// After a frequency or antenna change, while no tune runs: queues the stored
// tune (command 27) when the segment of freq holds one, else clears the tuner
// (command 40) when clearIfNone is set or bypasses it (command 39).
void GestioneLoadTuneVal(Works& works, int clearIfNone);
// Link thread, building command 27 under the tune-value semaphore: puts the
// stored setting for freq (or the nearest one of its segment) into tuneVal.
void LoadTuneFromMEM(Works& works, int antenna);
// Stores the present setting in the slot of freq and saves the antenna's file.
void InsertTuneToMem(Works& works, int bank, int antenna);
// The same for any bank: another bank's file gets the setting without its
// table coming into memory (the live tables stay the current bank's). 0 or -1.
int StoreTuneInBank(Works& works, int bank, int antenna);
// Copies the tune file of an antenna from one bank to another through a table
// of its own; a missing file copies as empty, an unreadable one is not copied.
// 0 or -1.
int CopyTabAtu(int from, int to, int antenna);

// The file of an antenna table: "/opt/set/atu_ant2_b7.txt"; banks 0 and above
// 19 use the name without a bank part.
std::string atuFileName(int bank, int antenna);
// Reads the antenna's file into its table (emptied first; a missing or
// unreadable file leaves it empty, and an unreadable one is not written over
// until it reads again). Returns the entries stored.
int LoadTabAtu(Works& works, int bank, int antenna);
// Writes every valid slot of the antenna's table to its file. Returns 0 or -1.
int SaveTabAtu(Works& works, int bank, int antenna);

// The parser of a tune file: fills table (kTuneSlots entries, emptied by the
// caller) from the file's text. Lines naming a slot outside the table, or
// fields that are not numbers of their range, are skipped with a message.
// Returns the entries stored.
int ParseTabAtu(std::string_view text, TuneMemEntry* table);
// The file's text for a table: one line per valid slot, in slot order.
std::string TabAtuText(const TuneMemEntry* table);

}  // namespace varno
