/*
 * Keeps, for each antenna, a table of stored tuner settings with one slot per step of a frequency
 * grid, and mirrors it in one text file per bank and antenna. A frequency becomes a slot through
 * AtuIdxSearch. Lookups take that slot's entry or, failing that, the nearest valid slot of the
 * same segment, and apply it to the tuner. Every access to an antenna's RAM table holds that
 * antenna's mutex. LoadTabAtu fills the RAM table from a bank's file and SaveTabAtu writes it
 * back, while a store to another bank patches that bank's file through a separate table and leaves
 * RAM untouched.
 */
#include "tuner/tune_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <vector>

#include "link/command_ring.h"
#include "link/commands.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "station/settings_files.h"
#include "station/works.h"
#include "tuner/tune_value.h"

namespace varno {

using plat::logErr;
using plat::trace;

// Each row opens a segment at its frequency in Hz with its slot spacing, and the segment ends
// where the next row starts; the negative step of the last row only marks the grid's end. For
// example, 7,000,000 to 7,300,000 at 5000 Hz gives 60 slots.
const AtuStep tabAtuStep[kAtuSteps] = {
    {0, 2000},        {1800000, 2000},   {2000000, 4000},   {3500000, 4000},   {4000000, 5000},
    {5330000, 5000},  {5400000, 5000},   {7000000, 5000},   {7300000, 5000},   {10100000, 10000},
    {10150000, 10000}, {14000000, 10000}, {14350000, 10000}, {18000000, 10000}, {18170000, 10000},
    {21000000, 20000}, {21500000, 25000}, {24850000, 25000}, {25000000, 25000}, {28000000, 25000},
    {29700000, 50000}, {50000000, 50000}, {54000000, -1},
};

namespace {

// Data lines past this count are not read; blank and comment lines do not count.
constexpr int kMaxLinesRead = 5000;
// The parse buffer holds one more byte than this, for the terminator.
constexpr size_t kMaxLineLength = 511;
constexpr size_t kMaxFileBytes = 8u << 20;  // far above 5000 lines of a tune file

// For example, segment 0 has (1,800,000 - 0) / 2000 = 900 slots. k must lie below the end-marker
// row.
int slotsOf(int k) { return static_cast<int>((tabAtuStep[k + 1].freq - tabAtuStep[k].freq) / tabAtuStep[k].step); }
bool lastSegment(int k) { return tabAtuStep[k + 1].step < 0; }

bool validAntenna(int antenna) { return antenna >= 0 && antenna < kTuneAntennas; }
bool validSlot(int index) { return index >= 0 && index < kTuneSlots; }

// The segment of freq: its number and first slot.
int segmentOf(uint32_t freq, int* base) {
  int k = 0;
  *base = 0;
  // The walk stops at the segment whose [start, next start) holds freq, or at the last segment,
  // which thus also takes every frequency above the grid; base sums the slots of the segments
  // passed.
  while (!lastSegment(k) && !(freq >= tabAtuStep[k].freq && freq < tabAtuStep[k + 1].freq)) {
    *base += slotsOf(k);
    ++k;
  }
  return k;
}

// One whitespace-separated decimal number of the line, or false.
bool nextNumber(const char*& p, long& value) {
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return false;
  char* end = nullptr;
  // errno is cleared so that ERANGE reports only this call's overflow.
  errno = 0;
  value = std::strtol(p, &end, 10);
  // This rejects a missing number, an overflow and a number glued to other characters such as
  // "12x". A sign is accepted, so negative values reach the range checks.
  if (end == p || errno == ERANGE || (*end && *end != ' ' && *end != '\t')) return false;
  p = end;
  return true;
}

// Parses one data line into slot and entry; the reason when it is unusable.
const char* parseLine(const char* line, int& slot, TuneMemEntry& entry) {
  const char* p = line;
  long idx, freq, valid, mode, l, c;
  // The fields are slot, frequency, valid, mode, L and C, for example "12 7010000 1 0 30 45".
  if (!nextNumber(p, idx)) return "no slot index";
  // A slot outside the table returns null rather than a reason; ParseTabAtu logs that as an index
  // error.
  if (idx < 0 || idx >= kTuneSlots) return nullptr;  // a slot outside the table
  // The frequency field is only checked for form, because the slot alone places the entry. Fields
  // after C are not read.
  if (!nextNumber(p, freq) || !nextNumber(p, valid) || !nextNumber(p, mode) || !nextNumber(p, l) ||
      !nextNumber(p, c))
    return "missing or malformed fields";
  if ((valid != 0 && valid != 1) || mode < 0 || mode > kTuneModeBypass || l < 0 || l > kTuneMaxStep || c < 0 ||
      c > kTuneMaxStep)
    return "values out of range";
  slot = static_cast<int>(idx);
  entry = {static_cast<uint8_t>(valid), static_cast<uint8_t>(mode), static_cast<uint16_t>(l),
           static_cast<uint16_t>(c)};
  // An empty reason marks a usable line.
  return "";
}

}  // namespace

int AtuIdxSearch(uint32_t freq, uint32_t* segStart, uint32_t* segEnd, int* idxFirst, int* idxEnd) {
  int base = 0;
  const int k = segmentOf(freq, &base);
  const AtuStep& from = tabAtuStep[k];
  const AtuStep& to = tabAtuStep[k + 1];
  if (segStart) *segStart = from.freq;
  if (segEnd) *segEnd = to.freq;
  // [idxFirst, idxEnd) is the segment's slot range; a null pointer skips that output.
  if (idxFirst) *idxFirst = base;
  if (idxEnd) *idxEnd = base + slotsOf(k);
  // Rounds to the nearest slot. For example, 7,012,400 Hz gives (12,400 + 2,500) / 5000 = 2. Near
  // the top, 7,298,000 Hz gives 60, which equals idxEnd, the next segment's first slot.
  const int64_t offset = (static_cast<int64_t>(freq) - from.freq + from.step / 2) / from.step;
  // freq can exceed to.freq only in the last segment, above the grid.
  return static_cast<int>(base + offset + (freq > to.freq ? 1 : 0));
}

uint32_t AtuFreqfromIdx(int index) {
  int base = 0;
  int k = 0;
  // Slots past the grid's end lie on the last segment's step.
  while (!lastSegment(k) && base + slotsOf(k) < index) {
    base += slotsOf(k);
    ++k;
  }
  const int64_t f = static_cast<int64_t>(tabAtuStep[k].freq) + static_cast<int64_t>(index - base) * tabAtuStep[k].step;
  // A negative index is clamped here, for example -1 gives -2000 and then 0.
  return f < 0 ? 0 : static_cast<uint32_t>(f);
}

TuneMemEntry LoadTuneValFromTabRam(const Works& works, int index, int antenna) {
  // A slot or antenna out of range gives an empty entry, which callers treat as not valid.
  if (!validSlot(index) || !validAntenna(antenna)) return {};
  TuneMemEntry e;
  {
    std::lock_guard<std::mutex> lock(works.atuMemLock[antenna]);
    e = works.atuMem[antenna][index];
  }
  // A stored bypass mode is handed out as side B, so a load from memory never yields bypass.
  if (e.mode == kTuneModeBypass) e.mode = kTuneModeSideB;
  return e;
}

void SaveTuneValsuTabRam(Works& works, const TuneMemEntry& entry, int index, int antenna) {
  if (!validSlot(index) || !validAntenna(antenna)) return;
  std::lock_guard<std::mutex> lock(works.atuMemLock[antenna]);
  works.atuMem[antenna][index] = entry;
}

int SearchBestTune(const Works& works, int index, int idxFirst, int idxEnd, int antenna) {
  if (!validAntenna(antenna)) return -1;
  // The range is clamped to the table, but the starting distance uses the unclamped width, so any
  // valid slot of the range is near enough.
  const int first = idxFirst < 0 ? 0 : idxFirst;
  const int end = idxEnd > kTuneSlots ? kTuneSlots : idxEnd;
  int best = -1;
  int bestDistance = idxEnd - idxFirst;
  std::lock_guard<std::mutex> lock(works.atuMemLock[antenna]);
  for (int j = first; j < end; ++j) {
    if (works.atuMem[antenna][j].valid != 1) continue;
    const int distance = std::abs(j - index);
    // The strict < keeps the lower slot on a tie; around slot 10, valid slots 8 and 12 give 8.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = j;
    }
  }
  return best;
}

int EsisteTuneValInTabRam(const Works& works, int index, int idxFirst, int idxEnd, int antenna) {
  // The result is 0 when the slot or any slot of its segment holds a valid entry, and 1 when none
  // does.
  if (LoadTuneValFromTabRam(works, index, antenna).valid == 1) return 0;
  return SearchBestTune(works, index, idxFirst, idxEnd, antenna) < 0 ? 1 : 0;
}

void GestioneLoadTuneVal(Works& works, int clearIfNone) {
  // This acts only while tunePhase is 0.
  if (works.tunePhase != 0) return;
  int first = 0, end = 0;
  const int slot = AtuIdxSearch(works.freq, nullptr, nullptr, &first, &end);
  if (EsisteTuneValInTabRam(works, slot, first, end, works.numAntenna) == 0)
    IncPNTIn_CMDLinear(kCmdTuneFromMemory, works);
  else
    IncPNTIn_CMDLinear(clearIfNone ? kCmdTunerClear : kCmdTunerBypass, works);
}

void LoadTuneFromMEM(Works& works, int antenna) {
  const uint32_t freq = works.freq;
  int first = 0, end = 0;
  const int slot = AtuIdxSearch(freq, nullptr, nullptr, &first, &end);
  TuneMemEntry e = LoadTuneValFromTabRam(works, slot, antenna);
  if (e.valid != 1) {
    const int nearest = SearchBestTune(works, slot, first, end, antenna);
    if (nearest >= 0) e = LoadTuneValFromTabRam(works, nearest, antenna);
  }
  // The present tune word is decoded first, so tuneC, tuneL and tuneMode match the tuner even when
  // nothing is stored.
  const uint32_t word = works.tuneVal;
  works.tuneC = DecodeCapacitaFromTuneval(word);
  works.tuneL = DecodeInduttanzaFromTuneval(word);
  works.tuneMode = DecodeModoFromTuneval(word);
  if (e.valid != 1) return;
  // A stored setting equal to the present one sends nothing to the tuner.
  if (e.C == works.tuneC && e.L == works.tuneL && e.mode == works.tuneMode) return;
  works.tuneC = e.C;
  SetC(works, e.C);
  works.tuneL = e.L;
  SetI(works, e.L);
  SetMode(works, e.mode);
  ReadTnePar(works);
  trace(">>>>>>>>>>>>>>> MEMTUNE: load a Tune for %ld idx:%d -> C %d I %d!!\n", static_cast<long>(freq), slot,
        works.tuneC.load(), works.tuneL.load());
}

namespace {

// The present setting as a stored entry, and the slot of freq.
TuneMemEntry presentSetting(const Works& works, int& slot) {
  const uint32_t freq = works.freq;
  // For a frequency above the grid the slot may fall outside the table; the savers check it with
  // validSlot.
  slot = AtuIdxSearch(freq, nullptr, nullptr, nullptr, nullptr);
  trace("--------------> Save Tune To File idx %d (idx:%d)\n", static_cast<int>(freq), slot);
  const uint32_t word = works.tuneVal;
  const TuneMemEntry e{1, DecodeModoFromTuneval(word), static_cast<uint16_t>(DecodeInduttanzaFromTuneval(word)),
                       static_cast<uint16_t>(DecodeCapacitaFromTuneval(word))};
  trace("-------------- Save TuneVal C:%i, L:%i, M:%c\n", e.C, e.L, '0' + e.mode);
  return e;
}

// A tune file read into a table of its own. False when the file exists but
// cannot be read.
bool readTabAtuFile(int bank, int antenna, std::vector<TuneMemEntry>& table) {
  // The table starts empty, so a missing file gives an empty table and true; only an unreadable
  // file returns false.
  table.assign(kTuneSlots, TuneMemEntry{});
  const std::string name = atuFileName(bank, antenna);
  std::string text;
  const SettingsRead read = readSettingsFile(name.c_str(), text, kMaxFileBytes);
  if (read == SettingsRead::Read) ParseTabAtu(text, table.data());
  return read != SettingsRead::Unreadable;
}

}  // namespace

void InsertTuneToMem(Works& works, int bank, int antenna) {
  int slot = 0;
  const TuneMemEntry e = presentSetting(works, slot);
  SaveTuneValsuTabRam(works, e, slot, antenna);
  // The whole RAM table of the antenna is written, so the file ends up equal to RAM in every slot.
  SaveTabAtu(works, bank, antenna);
}

int StoreTuneInBank(Works& works, int bank, int antenna) {
  if (!validAntenna(antenna)) return -1;
  // Banks outside 1–19 share the unnumbered file, so bank 0 and bank 25 compare equal. When the
  // target is the file behind the RAM table, both change together.
  if (atuFileName(bank, antenna) == atuFileName(works.numBanco, antenna)) {
    InsertTuneToMem(works, bank, antenna);
    return 0;
  }
  int slot = 0;
  const TuneMemEntry e = presentSetting(works, slot);
  std::vector<TuneMemEntry> table;
  // A read failure returns before writing, so that bank's file is left as it is.
  if (!readTabAtuFile(bank, antenna, table)) return -1;
  // A slot outside the table leaves the contents unchanged, but the file is still rewritten.
  if (validSlot(slot)) table[slot] = e;
  return writeSettingsFile(atuFileName(bank, antenna).c_str(), TabAtuText(table.data()));
}

int CopyTabAtu(int from, int to, int antenna) {
  if (!validAntenna(antenna)) return -1;
  std::vector<TuneMemEntry> table;
  // A missing source file gives an empty table, so the target receives empty text.
  if (!readTabAtuFile(from, antenna, table)) {
    logErr("bank %d: tune memory of antenna %d not copied to bank %d", from, antenna + 1, to);
    return -1;
  }
  return writeSettingsFile(atuFileName(to, antenna).c_str(), TabAtuText(table.data()));
}

std::string atuFileName(int bank, int antenna) {
  char name[64];
  // Antennas are numbered from 1 in the name, so antenna 0 with bank 3 gives atu_ant1_b3.txt.
  if (bank >= 1 && bank <= 19)
    std::snprintf(name, sizeof name, "/opt/set/atu_ant%d_b%d.txt", antenna + 1, bank);
  else
    std::snprintf(name, sizeof name, "/opt/set/atu_ant%d.txt", antenna + 1);
  return name;
}

int ParseTabAtu(std::string_view text, TuneMemEntry* table) {
  int stored = 0, lines = 0, lineNo = 0;
  char line[kMaxLineLength + 1];
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view raw = text.substr(0, eol);
    // A last line without a newline is still parsed.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    ++lineNo;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.empty() || raw.front() == ';') continue;
    // Blank, ';' and whitespace-only lines are skipped before the line count.
    if (raw.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (++lines > kMaxLinesRead) break;
    // Overlong lines would overflow the buffer and a NUL would cut the C string, so both are
    // skipped; they still count toward the limit.
    if (raw.size() > kMaxLineLength || raw.find('\0') != std::string_view::npos) {
      logErr("LoadTabAtu: line %d skipped: longer than %zu characters or not text", lineNo, kMaxLineLength);
      continue;
    }
    // strtol needs a terminated string, which the view does not give.
    std::memcpy(line, raw.data(), raw.size());
    line[raw.size()] = '\0';
    int slot = -1;
    TuneMemEntry e;
    const char* why = parseLine(line, slot, e);
    // Null means the slot lies outside the table.
    if (!why) {
      trace("LoadTabAtu Errore idx\n");
      logErr("LoadTabAtu Errore idx");
    } else if (*why) {
      logErr("LoadTabAtu: line %d skipped: %s", lineNo, why);
    } else {
      table[slot] = e;  // a slot named twice keeps the later line
      ++stored;
    }
  }
  // The count includes duplicate slots.
  return stored;
}

int LoadTabAtu(Works& works, int bank, int antenna) {
  if (!validAntenna(antenna)) return 0;
  // The lock is held through reading and parsing, so no reader sees a half-filled table.
  std::lock_guard<std::mutex> lock(works.atuMemLock[antenna]);
  TuneMemEntry* table = works.atuMem[antenna];
  // The table is cleared first, so a missing or unreadable file leaves it empty.
  std::fill(table, table + kTuneSlots, TuneMemEntry{});
  const std::string name = atuFileName(bank, antenna);
  std::string text;
  // No file: nothing stored for this antenna. A file that cannot be read
  // leaves the table empty too, and stays as it is on disk.
  if (readSettingsFile(name.c_str(), text, kMaxFileBytes) != SettingsRead::Read) return 0;
  // A read that reaches the limit is taken as cut off, and the part read is still parsed.
  if (text.size() >= kMaxFileBytes) logErr("LoadTabAtu: %s is too long, its end is ignored", name.c_str());
  return ParseTabAtu(text, table);
}

std::string TabAtuText(const TuneMemEntry* table) {
  std::string contents;
  char line[96];
  for (int i = 0; i < kTuneSlots; ++i) {
    const TuneMemEntry& e = table[i];
    // Only valid entries are written. The frequency column is recomputed from the slot, in the
    // field order parseLine reads.
    if (e.valid != 1) continue;
    std::snprintf(line, sizeof line, "%i %ld %i %i %i %i\n", i, static_cast<long>(AtuFreqfromIdx(i)), e.valid, e.mode,
                  e.L, e.C);
    contents += line;
  }
  return contents;
}

int SaveTabAtu(Works& works, int bank, int antenna) {
  if (!validAntenna(antenna)) return -1;
  trace("SaveTabAtu Bank%i , antenna %i\n", bank, antenna);
  std::string contents;
  {
    std::lock_guard<std::mutex> lock(works.atuMemLock[antenna]);
    contents = TabAtuText(works.atuMem[antenna]);
  }
  // The text is built under the lock, but the file is written after it is released, so the disk
  // write does not block users of the table.
  return writeSettingsFile(atuFileName(bank, antenna).c_str(), contents);
}

}  // namespace varno
