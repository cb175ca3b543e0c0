/*
 * Keeps the station's error list: codes in order of arrival in works.errList and errCount, with a
 * fixed table of flags and display texts copied into works.errTab at start. One mutex guards the
 * list, errFlags changes made under it, and the link's rewritable texts read and written through
 * setLinkText and linkText. Adding a protection or temporary-warning code sets bit 0 or bit 2 of
 * errFlags. The reset key (GPIO_Errori, then GestErrore) reads those bits and queues the reset
 * commands on the command ring, and GestErroreSerial later empties the list. Code 25 survives
 * every removal except DeleteExtIoOpenError.
 */
#include "link/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "link/command_ring.h"
#include "link/commands.h"
#include "platform/log.h"
#include "station/works.h"

namespace varno {

using plat::trace;

namespace {

// One mutex serialises every change of the list and of errFlags, whichever
// worker raises or clears an error.
std::mutex g_listMutex;

// DeleteErrore refuses this code and removeListed skips it, so only DeleteExtIoOpenError can take
// it off the list.
constexpr int kErrExtIoOpen = 25;  // stays until the port opens: removal is refused
constexpr int kErrMicroReset = 16;
// The temperature alarms and warnings: the reset key does not clear them.
constexpr int kTemperatureCodes[] = {2, 22, 23, 24};
// Tune results that clearing the display removes.
constexpr int kTuneResultCodes[] = {12, 13, 14};

// Bits of ErrorText::flags: AddErrore turns the protection bit into errFlags bit 0 and the
// temporary bit into errFlags bit 2; code 19, flags 6, sets both.
constexpr uint8_t kFlagProtection = 0x02;
constexpr uint8_t kFlagTemporary = 0x04;

struct ErrorText {
  uint8_t flags;  // bit 0 red, bit 1 protection, bit 2 temporary warning
  const char* line1;
  const char* line2;
};

// Codes 0..26. Line 2 of code 4 is replaced by the failed command and that of
// code 15 by the protection; code 25 shows the EXT IO port's path.
constexpr ErrorText kErrors[kErrorCodes] = {
    {2, "1-High", "temperature"}, {3, "HI SWR", "error"},          {1, "1-High", "temperature"},
    {3, "PWR IN", "error"},       {4, "Comm", "warn "},            {4, "Remote warn", "Usb"},
    {4, "Audio", "not found"},    {4, "ZOL mode", "not activated"}, {4, "ZOL EXTIO", "warning"},
    {0, "Audio read", "warning"}, {0, "Audio write", "warning"},    {0, "Web socket", "warning"},
    {4, "Auto Tune", "timeout"},  {4, "Auto Tune", "SWR warning"},  {4, "Auto Tune", "ZOL aborts"},
    {3, "Error", "---"},          {4, "Micro Reset", "warning"},    {4, "CMD not", "available"},
    {4, "Auto Tune", "Max SWR"},  {6, "Band warn", "StBy"},         {4, "Remote warn", "Cat"},
    {2, "2-High", "temperature"}, {1, "2-High", "temperature"},     {2, "2-Warning", "temperature"},
    {2, "2-Warning", "temperature"}, {1, "Error Open", ""},         {1, "Error", "Soket Close"},
};

// Every index into kErrors and errTab passes this check first, in AddErrore and activeErrorBox.
bool validCode(int code) { return code >= 0 && code < kErrorCodes; }

bool isTemperatureCode(int code) {
  for (int c : kTemperatureCodes)
    if (c == code) return true;
  return false;
}

// Position of code in the list, or -1. Caller holds g_listMutex.
int positionOf(const Works& works, int code) {
  // The caller holds g_listMutex, so errCount cannot change during the scan.
  const int count = works.errCount.load();
  for (int i = 0; i < count; ++i)
    if (works.errList[i].load() == code) return i;
  return -1;
}

}  // namespace

void fillErrorTable(Works& works) {
  for (int code = 0; code < kErrorCodes; ++code) {
    ErrorDescriptor& d = works.errTab[code];
    d.flags = kErrors[code].flags;
    setLinkText(d.line1, kErrors[code].line1);
    const char* serPort = works.setup ? works.setup->SerPort : "";
    setLinkText(d.line2, code == kErrExtIoOpen ? std::string_view(serPort, strnlen(serPort, sizeof works.setup->SerPort))
                                               : std::string_view(kErrors[code].line2));
  }
}

// n is at most fieldSize - 1, so the NUL always fits: with fieldSize 8, "temperature" is stored as
// "tempera" plus NUL; a zero size writes nothing.
void setLinkText(char* field, size_t fieldSize, std::string_view text) {
  if (fieldSize == 0) return;
  const size_t n = std::min(text.size(), fieldSize - 1);
  std::lock_guard<std::mutex> lock(g_listMutex);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// strnlen stops at fieldSize, so a field without a NUL yields at most fieldSize characters.
std::string linkText(const char* field, size_t fieldSize) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  return std::string(field, strnlen(field, fieldSize));
}

// The mask and range checks run before the lock; duplicates are ignored, so at most kErrorCodes
// distinct codes are ever listed.
void AddErrore(Works& works, int code) {
  if ((works.errorsMasked.load() & 1) || !validCode(code)) return;
  std::lock_guard<std::mutex> lock(g_listMutex);
  if (positionOf(works, code) >= 0) return;
  const int count = works.errCount.load();
  works.errList[count] = code;
  works.errCount = count + 1;
  trace("Add: N: %i err:%i\n", count + 1, code);
  const uint8_t flags = kErrors[code].flags;
  // Each bit is set and traced only when newly raised; a second protection leaves errFlags as it
  // is.
  if ((flags & kFlagProtection) && !(works.errFlags.load() & 0x01)) {
    works.errFlags |= 0x01;
    trace(" -->set protezione 0x%x\n", works.errFlags.load());
  }
  if ((flags & kFlagTemporary) && !(works.errFlags.load() & 0x04)) {
    works.errFlags |= 0x04;
    trace(" -->tasto reset errore 0x%x\n", works.errFlags.load());
  }
}

namespace {

// Later entries shift down to keep arrival order and the freed last slot is zeroed: removing 12
// from {3, 12, 2} leaves {3, 2, 0} with count 2.
void removeCode(Works& works, int code) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  const int at = positionOf(works, code);
  if (at < 0) return;
  const int count = works.errCount.load();
  for (int i = at; i + 1 < count; ++i) works.errList[i] = works.errList[i + 1].load();
  works.errList[count - 1] = 0;
  works.errCount = count - 1;
  trace("Del ERROR: N: %i err:%i\n", count - 1, code);
}

}  // namespace

void DeleteErrore(Works& works, int code) {
  if (code != kErrExtIoOpen) removeCode(works, code);
}

void DeleteExtIoOpenError(Works& works) { removeCode(works, kErrExtIoOpen); }

bool ExistError(const Works& works, int code) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  return positionOf(works, code) >= 0;
}

// Position 0 holds the oldest code still listed.
int ExistAnError(const Works& works) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  return works.errCount.load() > 0 ? works.errList[0].load() : -1;
}

std::vector<int> listedErrors(const Works& works) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  std::vector<int> codes;
  for (int i = 0; i < works.errCount.load(); ++i) codes.push_back(works.errList[i].load());
  return codes;
}

// Works on the copy from listedErrors, so the temperature test runs outside the lock.
bool VerifyError(const Works& works) {
  for (int code : listedErrors(works))
    if (!isTemperatureCode(code)) return true;
  return false;
}

namespace {

// Removes every listed code that `remove` selects, with its log line.
template <typename Select>
void removeListed(Works& works, Select remove) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  // i advances only when the entry stays, because a removal shifts the next entry into position i;
  // errCount is read again on each pass.
  for (int i = 0; i < works.errCount.load();) {
    const int code = works.errList[i].load();
    if (!remove(code) || code == kErrExtIoOpen) {
      ++i;
      continue;
    }
    const int count = works.errCount.load();
    trace("Del temp err: %i (%i , %i)\n", code, i, count);
    for (int j = i; j + 1 < count; ++j) works.errList[j] = works.errList[j + 1].load();
    works.errList[count - 1] = 0;
    works.errCount = count - 1;
  }
}

}  // namespace

void VerifyWarningTemporanei(Works& works) {
  removeListed(works, [](int code) { return (kErrors[code].flags & kFlagTemporary) != 0; });
}

void VerifyWarningTemporaneiDopoResetBias(Works& works) {
  // Every code is selected; removeListed's own check keeps code 25.
  removeListed(works, [](int) { return true; });
}

// Order on the ring: clear protections (stProt nonzero or stStatus2 bit 1), protection off, the
// bypass state, the attenuator; stProt bit 7 also runs the micro start hook.
void ResetBiasCmd(Works& works) {
  if (works.stProt != 0 || (works.stStatus2 & 0x02)) {
    IncPNTIn_CMDLinear(kCmdClearProtections, works);
    trace(">>> ERRORI: RESET Protezione AMPL!\n");
  }
  if (works.stProt & 0x80) callHook(works.hooks.queueMicroStart, works);
  IncPNTIn_CMDLinear(kCmdProtectionOff, works);
  // bypassState 1 sends stand-by again, so the reset restores the present bypass state instead of
  // putting the amplifier in line.
  IncPNTIn_CMDLinear(works.bypassState == 1 ? kCmdStandBy : kCmdOperate, works);
  IncPNTIn_CMDLinear(kCmdAttenuator, works);
}

void ClearDisplayError(Works& works) {
  works.errFlags |= 0x02;
  for (int code : kTuneResultCodes) DeleteErrore(works, code);
  trace(" -->reset protezione %c\n", static_cast<char>(works.stStatus2.load()));
}

void VerificaEsistonoErrori(Works& works) {
  const int first = ExistAnError(works);
  if (first < 0) return;
  trace("FOUND ERR: %d \n", first);
  ResetBiasCmd(works);
  VerifyWarningTemporaneiDopoResetBias(works);
}

// Bit 0 empties the whole list; bit 2 removes only temporary warnings and is then cleared;
// whatever remains gets the protection reset. Bit 0 itself is not cleared here.
void GestErroreSerial(Works& works) {
  ClearDisplayError(works);
  if (works.errFlags & 0x01) VerifyWarningTemporaneiDopoResetBias(works);
  if (works.errFlags & 0x04) {
    VerifyWarningTemporanei(works);
    works.errFlags &= static_cast<uint8_t>(~0x04);
  }
  if (ExistAnError(works) >= 0) VerificaEsistonoErrori(works);
}

// The micro reset entry (16) is handled before the branches; then only one branch runs, bit 0
// first. In the protection branch the list is not emptied; cmdRingDrain and errResetPhase are set
// instead. The remote restart runs in every case.
void GestErrore(Works& works) {
  trace(">>> ERRORI: GestErrore\n");
  if (ExistError(works, kErrMicroReset)) {
    callHook(works.hooks.queueMicroStart, works);
    DeleteErrore(works, kErrMicroReset);
    trace("DELETE Err RESET MICRO\n");
  }
  if (works.errFlags & 0x01) {
    trace(">>> ERRORI: ResetBiasCmd\n");
    ResetBiasCmd(works);
    works.cmdRingDrain = 1;
    works.errResetPhase = 1;
  } else if (works.errFlags & 0x04) {
    VerifyWarningTemporanei(works);
    works.errFlags &= static_cast<uint8_t>(~0x04);
  } else if (ExistAnError(works) >= 0) {
    trace(">>> ERRORI2: VerificaEsistonoErrori\n");
    VerificaEsistonoErrori(works);
  }
  GestErroreRemote(works);
}

void GestErroreRemote(Works& works) {
  SetupRecord& s = *works.setup;
  trace(">>> RESTART REMOTE: %i %i audio %x %x\n", works.remoteOn.load(), works.remoteRestart.load(),
        s.EnableWrite.load(), s.EnableRead.load());
  // Both remoteOn and remoteRestart must be 1; remoteRestart is cleared at once, so one request
  // restarts the group once.
  if (works.remoteOn != 1 || works.remoteRestart != 1) return;
  trace(">>> RESTART REMOTE!\n");
  works.remoteRestart = 0;
  struct {
    std::atomic<char>& flag;
    StationHooks::Action start;
    const char* message;
  } const group[] = {{s.EnableWrite, works.hooks.startAudioWrite, "start audio write\n"},
                     {s.EnableRead, works.hooks.startAudioRead, "start audio read\n"},
                     {s.EnableCAT, works.hooks.startCat, nullptr},
                     {s.EnableFFT, works.hooks.startReceiverFft, nullptr}};
  for (const auto& member : group) {
    // Only workers whose flag reads '0' restart, and the flag becomes '1' before the hook runs.
    if (member.flag.load() != '0') continue;
    member.flag = '1';
    if (member.message) trace("%s", member.message);
    callHook(member.start, works);
  }
}

// Nonzero errFlags takes the full reset and returns 1. Otherwise only the first listed code
// decides: with list {2, 3} the first is a temperature code, so nothing is reset and the result is
// 0.
int GPIO_Errori(Works& works) {
  if (works.errFlags != 0) {
    trace("----------> 1- ERRORI!!\n");
    GestErrore(works);
    return 1;
  }
  const int first = ExistAnError(works);
  if (first < 0) return 0;
  GestErroreRemote(works);
  if (!isTemperatureCode(first)) {
    trace("----------> 3- ERRORI!!\n");
    VerificaEsistonoErrori(works);
    return 1;
  }
  trace("----------> 2- ERRORI!!\n");
  return 0;
}

// The copy is made under the lock, and the last byte of each line is forced to NUL so the caller's
// texts are terminated whatever the table held.
bool activeErrorBox(const Works& works, int position, ErrorDescriptor& box) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  if (position < 0 || position >= works.errCount.load()) return false;
  const int code = works.errList[position].load();
  if (!validCode(code)) return false;
  box = works.errTab[code];
  box.line1[sizeof box.line1 - 1] = '\0';
  box.line2[sizeof box.line2 - 1] = '\0';
  return true;
}

}  // namespace varno
