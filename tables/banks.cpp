/*
 * Manages the antenna tables of the banks. A bank's antenna file, with its work-mode header, is
 * read into antTab under antTabMutex and written back from a snapshot. The row holding freq is
 * applied by queuing antenna, tuner-bypass, stand-by or operate, and attenuator commands. Banks
 * 1..19 use files with a "_b" suffix, and every other number shares the unsuffixed files. Loading
 * a bank also loads its three tune memories and turns the ExtIO and CAT-serial workers on or off
 * for its mode. Copy and delete work through the files, then reload the live tables from them.
 */
#include "tables/banks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "link/fan.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "station/settings_files.h"
#include "station/works.h"
#include "tables/table_lines.h"
#include "tuner/tune_memory.h"

namespace varno {

using plat::logErr;
using plat::trace;

// Display names indexed by modeWorkIdx; SetModeWorkIDX runs ExtIO in mode 1 and the CAT serial
// worker in mode 2.
const char MODEwork[kWorkModes][8] = {"Generic", "ZURZOL", " FT-817"};

namespace {

constexpr const char* kNameFile = "/opt/set/name.txt";
constexpr size_t kAntennaLineMax = 511;
constexpr int kNumberedBanks = 19;  // banks 1..19 have their own files; 0 and the rest share one
constexpr int kModeOfMissingHeader = 1;
// GestioneAntennaAutomatica leaves antCfgIdx at 100 when no row holds freq, which is unlike -1,
// the value that forces a new evaluation.
constexpr int kNoRowMatched = 100;
// In SaveToBank, an attLabel below 4 is stored as operate 1.
constexpr uint8_t kStandbyLabel = 4;
constexpr int kExtIoError = 8;

// File header of each work mode, after the '!'.
constexpr const char* kModeHeader[kWorkModes] = {"Gen", "Zol", "817"};

struct DefaultBand {
  const char* name;
  int32_t fStart;
  int32_t fStop;
};
// One default band per antenna row, edges in Hz.
constexpr DefaultBand kDefaultBands[kAntennaRows] = {
    {"160m", 1800000, 2000000},   {"80m", 3500000, 4000000},    {"60m", 5330500, 5450000},
    {"40m", 7000000, 7300000},    {"30m", 10100000, 10150000},  {"20m", 14000000, 14350000},
    {"17m", 18068000, 18168000},  {"15m", 21000000, 21450000},  {"12m", 24890000, 24990000},
    {"10m", 28000000, 29700000},  {"6m", 50000000, 54000000},
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One row line: the name (the first word, at most 7 characters: a longer one
// leaves its rest to be read as the start frequency), both edges (any base),
// operate, antenna, tuner bypass, attenuator and the value. Reading stops at
// the first column that is not a number; the columns after it stay 0.
AntennaRow parseRow(const std::string& line) {
  // The row starts zeroed, so a name of at most 7 characters always stays terminated. For example,
  // "longname 1800000" gives "longnam", and the left-over "e" fails as the start edge, leaving
  // fStart 0.
  AntennaRow row{};
  const char* p = line.c_str();
  while (isBlank(*p)) ++p;
  size_t n = 0;
  while (p[n] && !isBlank(p[n]) && n < sizeof row.name - 1) ++n;
  std::memcpy(row.name, p, n);
  p += n;

  char* end = nullptr;
  auto edge = [&](int32_t& out) {
    // Base 0 accepts hex "0x..." edges; the value is cast to int32.
    const unsigned long v = std::strtoul(p, &end, 0);
    if (end == p) return false;
    out = static_cast<int32_t>(v);
    p = end;
    return true;
  };
  auto byte = [&](uint8_t& out) {
    // Base 10, truncated to 8 bits, so 300 is stored as 44.
    const long v = std::strtol(p, &end, 10);
    if (end == p) return false;
    out = static_cast<uint8_t>(v);
    p = end;
    return true;
  };
  // The && chain stops at the first column that fails, and the value is read only after all six
  // succeed.
  if (edge(row.fStart) && edge(row.fStop) && byte(row.operate) && byte(row.antenna) && byte(row.tunerBypass) &&
      byte(row.att)) {
    const float v = std::strtof(p, &end);
    if (end != p) row.value = v;
  }
  return row;
}

int modeOfHeader(const std::string& line, const char* file) {
  // Compares the three characters after '!'; for example, "!Zol" gives mode 1.
  for (int mode = 0; mode < kWorkModes; ++mode)
    if (line.compare(1, 3, kModeHeader[mode]) == 0) return mode;
  logErr("%s: unknown work mode header '%s', using %s", file, line.c_str(), MODEwork[kModeOfMissingHeader]);
  return kModeOfMissingHeader;
}

// The station path of one tune memory or antenna file of a bank.
std::string bankFilePath(int bank, int kind) {
  char suffix[16] = "";  // room for any int, which some compilers ask for whatever the range check
  // For example, bank 3 with tune kind k gives "/opt/set/atu_ant{k+1}_b3.txt", and bank 0 or 20
  // gives the shared "/opt/set/atu_ant{k+1}.txt".
  if (bank >= 1 && bank <= kNumberedBanks) std::snprintf(suffix, sizeof suffix, "_b%d", bank);
  char path[64];
  if (kind == kBankFileAntenna)
    std::snprintf(path, sizeof path, "/opt/set/antenna%s.txt", suffix);
  else
    std::snprintf(path, sizeof path, "/opt/set/atu_ant%d%s.txt", kind + 1, suffix);
  return path;
}

// The setup keeps these flags as the characters '0' and '1'.
bool flagIs(const std::atomic<char>& flag, char value) { return flag.load() == value; }

}  // namespace

std::string antennaFilePath(int bank) { return bankFilePath(bank, kBankFileAntenna); }

namespace {

// The default rows of a table; full = false resets only the names and ranges.
void defaultAntennaRows(AntennaRow* rows, bool full) {
  for (int i = 0; i < kAntennaRows; ++i) {
    AntennaRow& row = rows[i];
    // snprintf cuts a name to 7 characters plus its terminator.
    std::snprintf(row.name, sizeof row.name, "%s", kDefaultBands[i].name);
    row.fStart = kDefaultBands[i].fStart;
    row.fStop = kDefaultBands[i].fStop;
    // Only a full reset gives operate 0, antenna 1 and tuner bypass 1.
    if (full) {
      row.operate = 0;
      row.antenna = 1;
      row.tunerBypass = 1;
      row.att = 0;
      row.value = 0;
    }
  }
}

}  // namespace

void InitTabAntenna(Works& works, bool full) {
  std::lock_guard<std::mutex> lock(works.antTabMutex);
  defaultAntennaRows(works.antTab, full);
  works.antRows = kAntennaRows;
}

AntennaTable antennaTable(const Works& works) {
  AntennaTable table;
  std::lock_guard<std::mutex> lock(works.antTabMutex);
  // All 11 rows are copied, but the count is clamped to 0..11 for the readers.
  table.count = std::min(std::max(works.antRows.load(), 0), kAntennaRows);
  std::copy(works.antTab, works.antTab + kAntennaRows, table.rows);
  return table;
}

namespace {

// A bank's antenna file as read: its rows, the work mode of its header, and
// whether the file was there to read.
struct AntennaFile {
  AntennaTable table;
  int mode = kModeOfMissingHeader;
  SettingsRead read = SettingsRead::Missing;
};

constexpr size_t kAntennaFileMax = 1u << 20;  // far above eleven rows and their comments

// The antenna file of a bank; the default table in mode 1 when it is missing
// or cannot be read.
AntennaFile readAntennaFile(int bank) {
  AntennaFile file;
  const std::string path = antennaFilePath(bank);
  std::string text;
  file.read = readSettingsFile(path.c_str(), text, kAntennaFileMax);
  // Both a missing and an unreadable file give the full default table in mode 1; only a missing
  // one is traced.
  if (file.read != SettingsRead::Read) {
    if (file.read == SettingsRead::Missing) trace("Antenna file %s not found: default table\n", path.c_str());
    defaultAntennaRows(file.table.rows, true);
    file.table.count = kAntennaRows;
    return file;
  }
  if (text.size() >= kAntennaFileMax) logErr("%s is too long, its end is ignored", path.c_str());
  std::istringstream in(text);
  AntennaTable& t = file.table;
  for (const std::string& line : readDataLines(in, path.c_str(), kAntennaLineMax)) {
    // A '!' header line may stand anywhere, and the last one wins.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;  // an empty line is no row
    if (line[0] == '!') {
      file.mode = modeOfHeader(line, path.c_str());
      continue;
    }
    if (t.count == kAntennaRows) {
      logErr("%s: more than %d rows, the rest is ignored", path.c_str(), kAntennaRows);
      break;
    }
    t.rows[t.count++] = parseRow(line);
  }
  // One row with a zero edge resets the names and ranges of all 11 rows, keeping their other
  // columns; the long-name example above ends here.
  for (int i = 0; i < t.count; ++i) {
    if (t.rows[i].fStart == 0 || t.rows[i].fStop == 0) {
      defaultAntennaRows(t.rows, false);
      t.count = kAntennaRows;
      trace("Error Reinit antenna\n");
      break;
    }
  }
  return file;
}

}  // namespace

int LoadTabConfig(Works& works, int bank) {
  // The file is read before the lock is taken, so disk access never blocks the table's readers.
  const AntennaFile file = readAntennaFile(bank);
  std::lock_guard<std::mutex> lock(works.antTabMutex);
  // Nothing of the previous bank may survive in rows this file does not fill.
  std::copy(file.table.rows, file.table.rows + kAntennaRows, works.antTab);
  works.antRows = file.table.count;
  // -1 makes the next evaluation apply the new table.
  works.antCfgIdx = -1;
  return file.mode;
}

namespace {

int saveAntennaFile(const AntennaTable& table, int bank, int mode) {
  std::string contents = "!";
  // An out-of-range mode is written as mode 1's header.
  contents += kModeHeader[mode >= 0 && mode < kWorkModes ? mode : kModeOfMissingHeader];
  contents += '\n';
  // Only count rows are written; %.7s keeps the name to the 7 characters the parser reads back.
  for (int i = 0; i < table.count; ++i) {
    const AntennaRow& r = table.rows[i];
    char line[96];
    std::snprintf(line, sizeof line, "%.7s %ld %ld %i %i %i %i %2.1f\n", r.name, static_cast<long>(r.fStart),
                  static_cast<long>(r.fStop), r.operate, r.antenna, r.tunerBypass, r.att, double(r.value));
    contents += line;
  }
  return writeSettingsFile(antennaFilePath(bank).c_str(), contents);
}

}  // namespace

// The snapshot is taken under the lock, and the file is written after it is released.
int SaveTabConfig(Works& works, int bank) { return saveAntennaFile(antennaTable(works), bank, works.modeWorkIdx); }

void LoadAllBankTable(Works& works, int bank) {
  // The work mode comes from the antenna file's header and is applied after the three tune
  // memories load.
  works.modeWorkIdx = LoadTabConfig(works, bank);
  for (int antenna = 0; antenna < 3; ++antenna) LoadTabAtu(works, bank, antenna);
  SetModeWorkIDX(works);
}

void GestioneAntennaAutomatica(Works& works) {
  // Stays 100 when no row holds freq; the row itself is copied out under the lock.
  works.antCfgIdx = kNoRowMatched;
  AntennaRow row;
  const int i = antennaRowFor(works, works.freq, row);
  if (i < 0) return;
  works.antCfgIdx = i;

  // row.antenna is 1-based, with 0 meaning "leave it", while numAntenna is 0-based. For example,
  // row.antenna 2 with numAntenna 0 sets 1 and queues the switch.
  if (row.antenna != 0 && row.antenna != works.numAntenna + 1) {
    works.numAntenna = row.antenna - 1;
    works.captionRequests |= kCaptionAntennaAuto;
    IncPNTIn_CMDLinear(kCmdAntenna, works);
  }
  if (row.tunerBypass == 1) {
    IncPNTIn_CMDLinear(kCmdTunerBypass, works);
    trace("TABLE CONFIG : BYPASS %i (%i)\n", row.tunerBypass, i);
  } else {
    GestioneLoadTuneVal(works, 1);
  }
  // Stand-by is queued only from bypassState 0, and operate only from 1. Operate values other than
  // 0 and 1 change neither the state nor the attenuator.
  if (row.operate == 0) {
    if (works.bypassState == 0) {
      IncPNTIn_CMDLinear(kCmdStandBy, works);
      // The opposite caption bit is cleared, so only one of "On" and "Off" stays pending.
      works.captionRequests.fetch_and(~uint32_t{kCaptionTunerOff});
      works.captionRequests |= kCaptionTunerOn;
      trace("TABLE CONFIG : byPass ON %i\n", i);
    }
  } else if (row.operate == 1) {
    if (works.bypassState == 1 && temperatureAlarmStands(works)) {
      // The alarm took the amplifier out of line: a new frequency leaves it there.
      trace("TABLE CONFIG : stand-by kept, temperature alarm %i\n", i);
    } else if (works.bypassState == 1) {
      works.captionRequests.fetch_and(~uint32_t{kCaptionTunerOn});
      works.captionRequests |= kCaptionTunerOff;
      IncPNTIn_CMDLinear(kCmdOperate, works);
    }
    works.attLabel = row.att;
    if (works.attenuator != row.att) {
      works.attenuator = row.att;
      IncPNTIn_CMDLinear(kCmdAttenuator, works);
    }
  }
  // Requested on every matched row, whatever changed.
  works.captionRequests |= kCaptionAttenuator;
}

void SaveToBank(Works& works, int bank, int antenna) {
  {
    // The lock is released before SaveTabConfig, which takes the same non-recursive mutex again.
    std::lock_guard<std::mutex> lock(works.antTabMutex);
    const int i = antennaRowIndexFor(works, works.freq);
    if (i >= 0) {
      AntennaRow& row = works.antTab[i];
      // The antenna argument is 0-based and the row stores it 1-based. With no row holding freq,
      // the file is still rewritten unchanged.
      row.antenna = static_cast<uint8_t>(antenna + 1);
      row.tunerBypass = works.tuneBypass;
      row.att = works.attenuator;
      row.operate = works.attLabel < kStandbyLabel ? 1 : 0;
    }
  }
  SaveTabConfig(works, bank);
}

void ModifytabAntenna(Works& works, int down) {
  const int r = works.antRowSel;
  if (r < 0 || r >= kAntennaRows) {
    logErr("antenna row %d does not exist", r);
    return;
  }
  std::lock_guard<std::mutex> lock(works.antTabMutex);
  AntennaRow& row = works.antTab[r];
  const int step = down ? -1 : 1;
  // Columns 0 value ±0.1, 1 attenuator 0..3, 2 operate, 3 antenna 1..3, 4 tuner bypass. The edit
  // stays in memory until a save.
  switch (works.antColSel.load()) {
    case 0: row.value += down ? -0.1f : 0.1f; break;
    case 1: {
      const uint8_t att = static_cast<uint8_t>(row.att + step);  // 0 - 1 wraps to 255, then to 0
      row.att = att > 3 ? 0 : att;
      break;
    }
    case 2: row.operate = row.operate ? 0 : 1; break;
    case 3: {
      const int a = row.antenna + step;
      // Wraps both ways: antenna 1 down gives 3, and 3 up gives 1.
      row.antenna = static_cast<uint8_t>(a < 1 ? 3 : a > 3 ? 1 : a);
      break;
    }
    case 4: row.tunerBypass = row.tunerBypass ? 0 : 1; break;
    default: break;
  }
}

void ChangeBanco(Works& works) {
  int bank = works.numBanco + 1;
  // Cycles through 0..maxBank-1; for example, with maxBank 4, bank 3 goes to 0.
  if (bank >= works.maxBank) bank = 0;
  works.numBanco = bank;
  // The setup is saved with the new bank number before the bank's tables load.
  callHook(works.hooks.saveSetup, works);
  LoadAllBankTable(works, bank);
  works.antCfgIdx = -1;
}

void ChangeInterfaceBanco(Works& works) {
  const int mode = works.modeWorkIdx;
  // Cycles 0, 1, 2, 0; an out-of-range mode restarts at 0.
  works.modeWorkIdx = mode >= 0 && mode < kWorkModes - 1 ? mode + 1 : 0;
  SetModeWorkIDX(works);
  // Writes the new header, and also stores the live antenna, bypass and attenuator state into the
  // row holding freq.
  SaveToBank(works, works.numBanco, works.numAntenna);
}

void SetModeWorkIDX(Works& works) {
  SetupRecord& s = *works.setup;
  const int mode = works.modeWorkIdx;
  const bool wantExtIo = mode == 1;
  const bool wantCatSerial = mode == 2;
  // Workers are started or stopped only on a change of the flag; a flag that is neither '0' nor
  // '1' is left alone.
  if (wantExtIo && flagIs(s.EnableExtIO, '0')) {
    s.EnableExtIO = '1';
    callHook(works.hooks.startExtIo, works);
  } else if (!wantExtIo && flagIs(s.EnableExtIO, '1')) {
    s.EnableExtIO = '0';  // the worker ends on its own
    DeleteErrore(works, kExtIoError);
  }
  if (wantCatSerial && flagIs(s.EnableCatSerial, '0')) {
    s.EnableCatSerial = '1';
    callHook(works.hooks.startCatSerial, works);
  } else if (!wantCatSerial && flagIs(s.EnableCatSerial, '1')) {
    s.EnableCatSerial = '0';
  }
  // Queued on every call, even when no flag changed.
  IncPNTIn_CMDLinear(kCmdWorkMode, works);
}

int DeleteFileConf(Works&, int bank, int kind) {
  if (bank < 0 || kind < 0 || kind >= kBankFileKinds) {
    logErr("no bank file %d of bank %d", kind, bank);
    return -1;
  }
  // Banks outside 1..19 resolve to the shared unsuffixed files. Any nonzero result gives -1, but
  // only a positive one is logged.
  const int rc = removeSettingsFile(bankFilePath(bank, kind).c_str());
  if (rc > 0) logErr("can't delete file bank %d", bank);
  return rc == 0 ? 0 : -1;
}

void copyBank(Works& works, int from, int to) {
  // Through the files only: the live tables stay those of the current bank,
  // which the supervisor may apply at any moment.
  for (int antenna = 0; antenna < 3; ++antenna) CopyTabAtu(from, to, antenna);
  // A missing source file still reads as the default table, which is then written to the target;
  // only an unreadable one is skipped.
  const AntennaFile file = readAntennaFile(from);
  if (file.read == SettingsRead::Unreadable)
    logErr("bank %d: antenna file not copied to bank %d", from, to);
  else
    saveAntennaFile(file.table, to, file.mode);
  // A copy over the current bank's files is what the station works with now.
  if (antennaFilePath(to) == antennaFilePath(works.numBanco)) {
    LoadAllBankTable(works, works.numBanco);
    works.antCfgIdx = -1;
  }
}

void deleteBank(Works& works, int bank) {
  const int maxBank = works.maxBank;
  // bank == maxBank selects all banks; with maxBank 5 that is 0..4.
  const int first = bank == maxBank ? 0 : bank;
  const int last = bank == maxBank ? maxBank - 1 : bank;
  for (int b = first; b <= last; ++b)
    for (int kind = 0; kind < kBankFileKinds; ++kind) DeleteFileConf(works, b, kind);
  // Always reloads, so a deleted current bank falls back to the default tables.
  LoadAllBankTable(works, works.numBanco);
  works.antCfgIdx = -1;
}

int LoadNameVARNO(Works& works) {
  works.stationName[0] = '\0';
  std::ifstream in(plat::hostPath(kNameFile));
  std::string last;
  // Only the last line is kept. It keeps its newline unless the file ends without one, and a
  // missing file leaves the name empty.
  for (std::string line; std::getline(in, line);) last = line + (in.eof() ? "" : "\n");
  // snprintf cuts the line to stationName's size.
  std::snprintf(works.stationName, sizeof works.stationName, "%s", last.c_str());
  trace("************ NOME: %s\n", works.stationName);
  return static_cast<int>(std::strlen(works.stationName));
}

}  // namespace varno
