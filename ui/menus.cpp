/*
 * Runs the panel's settings menu from a fixed table of entries. Each entry has a title, a label, a
 * function that gives the shown value, a step function for the -, +, < and > keys, and an optional
 * confirm action that runs before the setup file is saved. fillMenuTable copies titles and labels
 * into the shared menuPar table, and kEntries and menuPar are indexed by the same position.
 * ModifyParameter sends each key to the selected entry, or to the octet editor for the four LAN
 * addresses. LoadParameterMenu gives the value text that drawMenu shows. DrawParameters chooses
 * between the menu, the firmware-update notice, the antenna and filter tables and the status bar,
 * using the screen index and the overlay flags.
 */
#include "ui/menus.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "link/metering.h"
#include "platform/log.h"
#include "station/works.h"
#include "tables/banks.h"
#include "tuner/autotune.h"
#include "ui/display_lock.h"
#include "ui/fb.h"
#include "ui/input.h"
#include "ui/png.h"
#include "ui/screens.h"
#include "ui/text.h"
#include "ui/views.h"

namespace varno {

using plat::trace;

// One row per kEntries position, filled by fillMenuTable. Only item 0 is set, so itemCount is
// always 1.
MenuEntry menuPar[kMenuEntries];
// The octet (0..3) that each address editor changes. The editors start on the last octet.
std::atomic<int> CntIP{3}, CntNetMask{3}, CntGateway{3}, CntDNS{3};
// Minutes for each screensaver choice, in the same order as SaveScreenVal; both are indexed by
// saveScreenIdx.
const int SaveScreen[kSaveScreenChoices] = {5, 10, 20, 30, 60};
const char* const SaveScreenVal[kSaveScreenChoices] = {"5min", "10min", "20min", "30min", "60min"};

namespace {

// The notice shown while the micro is held in reset for its firmware update.
constexpr const char* kFwUpdateNotice = "FW UPDATE: please update firmware with FlashMagic and then reset hardware";

// Front-panel micro: turn the hardware off.
constexpr uint8_t kTinyPowerOff = 0x85;

// overlayFlags
constexpr int kOverlayStatus = 0x01;
// Bits of overlayFlags. When the value is 0 there is no overlay and DrawParameters draws the
// status bar.
constexpr int kOverlayAntennaMenu = 0x02;
constexpr int kOverlayFilterMenu = 0x04;
// keyFlags
constexpr uint8_t kKeyUpdateShown = 0x08;
// fwUpdateFlags
constexpr uint8_t kFwArmed = 0x01;
// Bits of fwUpdateFlags that the Service entries toggle. kMicroInReset switches DrawParameters to
// the update notice.
constexpr uint8_t kRemoteServiceOn = 0x02;
constexpr uint8_t kMicroInReset = 0x04;
constexpr uint8_t kUiUpdateArmed = 0x08;
// tuneEnabled: the tuner is not installed.
constexpr uint8_t kAtuMissing = 0x80;

// Errors of the remote start (what is missing).
constexpr int kErrRemoteUsb = 5;
// Raised together by toggleUseMode, one for each missing part, so a single failed start can add
// several errors.
constexpr int kErrRemoteAudio = 6;
constexpr int kErrRemoteExtIo = 7;
constexpr int kErrRemoteSoundCard = 9;
constexpr int kErrRemoteCat = 20;

// Value ranges of the settings.
constexpr int kMinBanks = 2;
// stepMaxBanks wraps at these bounds instead of clamping.
constexpr int kMaxBanks = 20;
// Seconds; stepLongPress clamps to this range in steps of 0.1.
constexpr double kMinLongPress = 0.3;
constexpr double kMaxLongPress = 5.0;
// Milliseconds; the release time moves in steps of 10 and is clamped to 0..this value.
constexpr int kMaxPeakRelease = 5000;
constexpr float kMaxTargetSwr = 10.0f;
// These bounds are checked before a step of 10, so values can overshoot by one step. From 90, +
// gives 100 and then stops. From -290, - gives -300 and then stops.
constexpr int kMaxRefLevel = 99;
constexpr int kMinRefLevel = -299;
constexpr int kMaxRefPos = 10;
constexpr int kMaxPointDiv = 20;
constexpr double kMaxOffset = 200.0;
constexpr float kMinAlarm = 20.0f;
// The period goes out as four digits ("FS%01d%04d;") and its setup field holds four.
constexpr int kMaxFreqPeriod = 9999;
// The smallest value from which - still steps down by 10.
constexpr int kMinFreqPeriod = 10;

// Listed from the longest timeout to the shortest and indexed by autoTuneMaxCicli. That is why +
// moves the index down.
const char* const SWRTimeout[kTuneStepLimits] = {"25sec", "20sec", "15sec", "10sec", "5sec"};

// The menu's own choices, not kept in the setup file.
std::atomic<bool> filterMenuOn{false};
std::atomic<bool> factoryConfirm{false};
std::atomic<bool> powerOffConfirm{false};

// ---- Value texts ----------------------------------------------------------

__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
  // The text is cut at 63 characters, because vsnprintf stops at the buffer size.
  char text[64];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

// An index read from the setup file may lie outside its table: shown (and
// stepped) as the first choice.
int choiceIndex(int index, int count) { return index >= 0 && index < count ? index : 0; }

// ---- Steps of the values --------------------------------------------------

// Steps of 0.1 (0.01) kept on the decimal grid, so that 5.0 stays 5.0 and the
// file gets the value shown.
double stepTenths(double v, int dir) { return std::round(v * 10 + dir) / 10; }
// For example, 1.49 with + gives round(149 + 1) / 100 = 1.50, so float drift cannot build up over
// many steps.
float stepHundredths(float v, int dir) { return static_cast<float>(std::round(v * 100 + dir) / 100); }

// Wraps in both directions: + from 20 gives 2, and - from 2 gives 20. A value from the file
// outside the range also snaps: 0 with + gives 2, and 0 with - gives 20.
void stepMaxBanks(Works& w, int dir) {
  int v = w.maxBank + dir;
  if (dir > 0 && (v > kMaxBanks || v < kMinBanks)) v = kMinBanks;
  if (dir < 0 && (v <= 1 || v > kMaxBanks)) v = kMaxBanks;
  w.maxBank = v;
}

// Clamped, not wrapped: + at 5.0 stays at 5.0.
void stepLongPress(Works&, int dir) {
  double v = stepTenths(TIME_LONG_PRESS, dir);
  if (v > kMaxLongPress) v = kMaxLongPress;
  if (v < kMinLongPress) v = kMinLongPress;
  TIME_LONG_PRESS = v;
}

// An index of a table of labels: one step, anything outside the table becomes 0.
void stepChoice(std::atomic<uint8_t>& index, int step, int count) {
  // An out-of-range result becomes 0. So + past the end wraps to the first choice, while - at the
  // first choice stays there (-1 becomes 0).
  const int v = index + step;
  index = static_cast<uint8_t>(v >= 0 && v < count ? v : 0);
}

// Ten milliseconds per step, so a held key covers the range quickly.
void stepPeakRelease(Works&, int dir) {
  int v = TimerPeakSec + 10 * dir;
  if (v < 0) v = 0;
  if (v > kMaxPeakRelease) v = kMaxPeakRelease;
  TimerPeakSec = v;
}

// Both directions cycle forward 0, 1, 2, 3, 0. A stored value above 3 restarts at 0.
void stepTuneAttenuator(Works& w, int) { w.attenuatorTune = static_cast<uint8_t>(w.attenuatorTune >= 3 ? 0 : w.attenuatorTune + 1); }

// Only 0 (off) and 1.00..10.00 can be reached. - from 1.00 gives 0.99 and falls to 0. + from 0
// gives 0.01 and jumps to 1.00.
void stepTargetSwr(Works& w, int dir) {
  float v = stepHundredths(w.swrEscAutoTune, dir);
  if (v < 1.0f) v = dir < 0 ? 0.0f : 1.0f;  // below 1 means off
  if (v > kMaxTargetSwr) v = kMaxTargetSwr;
  w.swrEscAutoTune = v;
}

void stepRefLevel(Works& w, int dir) {
  const int v = w.refLevelPlot;
  if (dir > 0 && v <= kMaxRefLevel) w.refLevelPlot = v + 10;
  if (dir < 0 && v >= kMinRefLevel) w.refLevelPlot = v - 10;
}

// Clamped to 0..10, one step at a time.
void stepRefPos(Works& w, int dir) {
  int v = w.refPosPlot + dir;
  if (v < 0) v = 0;
  if (v > kMaxRefPos) v = kMaxRefPos;
  w.refPosPlot = v;
}

// Points per division: 1, 2, 5, 10, 20.
void stepPointDiv(Works& w, int dir) {
  int v = w.pointDivPlot;
  // Doubling 2 gives 4, which is replaced by 5, and doubling 10 gives 20, which is capped. Halving
  // uses integers: 20, 10, 5, 2 (5/2), 1. Halving stops at 1.
  if (dir > 0) {
    if (v < 1) v = 1;  // a value from the file that doubling would never move
    else if (v < kMaxPointDiv) v = v * 2 == 4 ? 5 : std::min(v * 2, kMaxPointDiv);
  } else if (v >= 2) {
    v /= 2;
  }
  w.pointDivPlot = v;
}

// The step happens only while inside ±200, so 199.9 with + still reaches 200.0, and no further
// step follows.
void stepOffset(Works& w, int dir) {
  const double v = w.offsetPlot;
  if ((dir > 0 && v < kMaxOffset) || (dir < 0 && v > -kMaxOffset)) w.offsetPlot = stepTenths(v, dir);
}

// The floor of 20 is applied first and the ceiling maxTempAllowed last. If maxTempAllowed is below
// 20, the ceiling wins.
void stepAlarm(Works& w, std::atomic<float>& alarm, int dir) {
  float v = static_cast<float>(stepTenths(alarm, dir));
  if (v < kMinAlarm) v = kMinAlarm;
  if (v > static_cast<float>(w.maxTempAllowed)) v = static_cast<float>(w.maxTempAllowed);
  alarm = v;
}

// Moves by 10 ms and never passes the four digits the command carries.
void stepFreqPeriod(Works& w, int dir) {
  const int v = w.freqPeriodTime;
  if (dir > 0 && v + 10 <= kMaxFreqPeriod) w.freqPeriodTime = v + 10;
  if (dir < 0 && v > kMinFreqPeriod) w.freqPeriodTime = v - 10;
}

// XOR on the atomic, so one key press flips only that bit and leaves the other flags as they are.
void toggleBit(std::atomic<uint8_t>& flags, uint8_t bit) { flags ^= bit; }

// The search of a full tune, in the order -/+ step through them. Any
// AutoTuneTipo other than the sweep's and the fast search's is the
// start-point search, shown as such.
struct TuneSearchChoice {
  // The value stored in AutoTuneTipo for this choice.
  char tipo;
  const char* text;
};
// Order used by stepTuneSearch. The last choice also stands for any unknown tipo.
constexpr TuneSearchChoice kTuneSearches[] = {
    {kTuneTipoSweep, "Sweep"}, {kTuneTipoFast, "Fast"}, {kTuneTipoStartPoints, "Start Points"}};
constexpr int kTuneSearchCount = static_cast<int>(std::size(kTuneSearches));

// Linear search. A tipo that is not in the table counts as the last choice (start points).
int tuneSearchIndex(const Works& w) {
  const char tipo = w.setup->AutoTuneTipo;
  for (int i = 0; i < kTuneSearchCount; ++i)
    if (kTuneSearches[i].tipo == tipo) return i;
  return kTuneSearchCount - 1;
}

void stepTuneSearch(Works& w, int dir) {
  // Adding the count keeps the modulo positive: index 0 with - gives (0 - 1 + 3) % 3 = 2.
  const int next = (tuneSearchIndex(w) + dir + kTuneSearchCount) % kTuneSearchCount;
  w.setup->AutoTuneTipo = kTuneSearches[next].tipo;
}

// ---- The remote use mode --------------------------------------------------

void toggleUseMode(Works& w) {
  // Remote goes back to local with no checks. Going to remote is immediate when EnableFFT is not
  // '0'. Otherwise the device and sound checks below must pass.
  if (w.remoteOn == 1) {
    w.remoteOn = 0;
    return;
  }
  if (w.setup->EnableFFT != '0') {
    w.remoteOn = 1;
    return;
  }
  // A result of 0 means nothing is missing; 1, 2 and 3 each name one missing part, raised below.
  const int settings = askHook(w.hooks.remoteDevicesMissing, w, 1);
  const int audio = askHook(w.hooks.soundInterfaces, w, 0);
  const char extIo = w.setup->EnableExtIO;
  trace("j=%d i=%d enaser=%c\n", audio, settings, extIo);
  // All three conditions are needed: no missing device, a sound interface found, and ExtIO enabled
  // in the setup.
  if (settings == 0 && audio != 0 && extIo == '1') {
    w.remoteOn = 1;
    w.remoteRestart = 0;
    trace("Remote GO!\n");
    return;
  }
  // Marks that the remote start failed; remoteOn stays as it was.
  w.remoteRestart = 1;
  if (settings == 1) AddErrore(w, kErrRemoteUsb);
  if (settings == 2) AddErrore(w, kErrRemoteCat);
  if (settings == 3) AddErrore(w, kErrRemoteSoundCard);
  if (audio == 0) AddErrore(w, kErrRemoteAudio);
  if (extIo != '1') AddErrore(w, kErrRemoteExtIo);
  trace("Remote ERROR!\n");
}

// Runs on confirm after toggleUseMode. Local stops the remote group. Remote first enables and
// starts the WebSocket server if the setup had it off, then starts the group.
void confirmUseMode(Works& w) {
  if (w.remoteOn != 1) {
    callHook(w.hooks.stopRemoteGroup, w);
    return;
  }
  if (w.setup->WebSocket == '0') {
    w.setup->WebSocket = '1';
    callHook(w.hooks.startRemoteServer, w);
  }
  callHook(w.hooks.startRemoteGroup, w);
}

// ---- Confirm actions ------------------------------------------------------

void confirmFilters(Works& w) {
  // Held for the whole swap, so a redraw cannot mix the old and new backgrounds.
  DisplayLock lock(displayMutex);
  if (filterMenuOn) {
    w.overlayFlags |= kOverlayFilterMenu;
    // The filter menu draws on the "statusB" picture, which getPng loads and fbSetBack makes the
    // framebuffer background.
    std::snprintf(w.bgImage, sizeof w.bgImage, "%s", "statusB");
    getPng(w, 1);
    fbSetBack(w.fb);
  } else {
    w.overlayFlags &= ~kOverlayFilterMenu;
    // Leaving the filter menu restores the working screen's own image.
    SetWorkImg(w);
  }
}

// Every bank's files removed and the setup back to its defaults. The current
// bank is loaded again, so the tables in use are the defaults too (and the
// next change of a bank setting does not write the old table back).
void factoryDefault(Works& w) {
  // Without the confirm answer, Confirm only saves the setup, like on other entries.
  if (!factoryConfirm) return;
  // Covers all kMaxBanks banks, not only those up to maxBank, so files of banks hidden by a
  // smaller bank count are removed as well.
  for (int bank = 0; bank < kMaxBanks; ++bank)
    for (int kind = 0; kind < kBankFileKinds; ++kind) DeleteFileConf(w, bank, kind);
  callHook(w.hooks.restoreDefaultSetup, w);
  LoadAllBankTable(w, w.numBanco);
  w.antCfgIdx = -1;
  // Cleared so that the next Confirm on this entry does not wipe everything again.
  factoryConfirm = false;
}

void confirmRemoteService(Works& w) {
  // Runs only when the Remote Service choice is On at confirm time.
  if (!(w.fwUpdateFlags & kRemoteServiceOn)) return;
  trace("Start REMOTE SRV\n");
  callHook(w.hooks.startSupportShell, w);
}

void confirmPowerOff(Works& w) {
  if (powerOffConfirm) w.tinyCmdCur = kTinyPowerOff;
}

// Runs before the setup is saved, so the peer is told the new period through kCmdFrequencySensor.
void confirmFreqPeriod(Works& w) { IncPNTIn_CMDLinear(kCmdFrequencySensor, w); }

// ---- The address entries --------------------------------------------------

// Each address keeps its octets, its text (rebuilt from the octets whenever
// the menu shows it, so the information page shows the edited address too)
// and the cursor of its editor.
struct AddressEntry {
  AddrBytes* bytes;
  char* text;
  std::atomic<int>* cursor;
};

// Maps an entry position to its address data. Any other entry gets nulls, and callers test bytes
// to decide whether the entry is an address.
AddressEntry addressOf(int entry) {
  switch (entry) {
    case kMenuIp: return {&IP_v, IP, &CntIP};
    case kMenuSubnet: return {&NetMask_v, NetMask, &CntNetMask};
    case kMenuGateway: return {&Gateway_v, Gateway, &CntGateway};
    case kMenuDns: return {&DNS_v, DNS, &CntDNS};
    default: return {nullptr, nullptr, nullptr};
  }
}

// A cursor outside 0..3 is treated as the first octet.
int cursorOf(const AddressEntry& a) { return choiceIndex(*a.cursor, 4); }

// ---- The table of entries -------------------------------------------------

// What the cursor keys < and > do on an entry that is not an address.
enum class Cursor {
  None,   // nothing
  Saves,  // write the setup file, the value unchanged
  Steps,  // like - and +
};

// Only the four LAN entries have no text or step function; ModifyParameter and LoadParameterMenu
// handle them before these are used.
struct EntryRule {
  int id;
  const char* title;
  const char* label;
  bool repeat;        // a held -/+ repeats
  bool itemZeroOnly;  // acts and shows its value only for item 0
  Cursor cursor;
  std::string (*text)(Works&);
  void (*step)(Works&, int dir);  // dir -1 for -, +1 for +
  void (*confirm)(Works&);        // before the setup file is written
};

// clang-format off
const EntryRule kEntries[kMenuEntries] = {
    {1, "MEMORY BANKS", "Max Banks Number", false, false, Cursor::Saves,
     [](Works& w) { return format("%d", w.maxBank.load()); }, stepMaxBanks, nullptr},
    {2, "FILTERS", "Rx Filters Settings", false, false, Cursor::Steps,
     [](Works&) { return std::string(onOff(filterMenuOn)); },
     [](Works&, int) { filterMenuOn = !filterMenuOn; }, confirmFilters},
    {3, "MODALITY", "VARNO Use Mode", false, true, Cursor::Steps,
     [](Works& w) { return std::string(w.remoteOn == 1 ? "Remote" : "Local"); },
     [](Works& w, int) { toggleUseMode(w); }, confirmUseMode},
    {10, "TIME", "Long Press Time", false, false, Cursor::Saves,
     [](Works&) { return format("%01.01fsec", TIME_LONG_PRESS.load()); }, stepLongPress, nullptr},
    {11, "TIME", "Screensaver Timeout", false, true, Cursor::None,
     [](Works& w) { return std::string(SaveScreenVal[choiceIndex(w.saveScreenIdx, kSaveScreenChoices)]); },
     [](Works& w, int dir) { stepChoice(w.saveScreenIdx, dir, kSaveScreenChoices); }, nullptr},
    {15, "PEAK POWER METER", "Activation", false, true, Cursor::Steps,
     [](Works& w) { return std::string(onOff(w.enablePwrPeak != 0)); },
     [](Works& w, int) { w.enablePwrPeak = w.enablePwrPeak ? 0 : 1; }, nullptr},
    {16, "PEAK POWER METER", "Release Time", true, false, Cursor::Saves,
     [](Works&) { return format("%ims", TimerPeakSec.load()); }, stepPeakRelease, nullptr},
    {20, "TUNE", "Enable Tune", false, false, Cursor::Steps,
     [](Works& w) { return std::string(onOff(w.autoTuneMode & 1)); },
     [](Works& w, int) { toggleBit(w.autoTuneMode, 1); }, nullptr},
    {21, "TUNE", "Force Attenuator", false, false, Cursor::Steps,
     [](Works& w) { return format("%sdB", AttVectStr[choiceIndex(w.attenuatorTune, 4)]); },
     stepTuneAttenuator, nullptr},
    {22, "TUNE", "Target SWR (0=Off)", true, false, Cursor::None,
     [](Works& w) { return format("%02.02f", w.swrEscAutoTune.load()); }, stepTargetSwr, nullptr},
    {23, "TUNE", "Auto Tune Timeout", false, false, Cursor::None,
     [](Works& w) { return std::string(SWRTimeout[choiceIndex(w.autoTuneMaxCicli, kTuneStepLimits)]); },
     // + shortens the timeout: the labels run from the longest to the shortest.
     [](Works& w, int dir) { stepChoice(w.autoTuneMaxCicli, -dir, kTuneStepLimits); }, nullptr},
    {24, "TUNE", "ATU Installed", false, false, Cursor::Steps,
     [](Works& w) { return std::string(w.tuneEnabled & kAtuMissing ? "No" : "Yes"); },
     [](Works& w, int) {
       // A set bit means no tuner. The text function shows "No" in that case.
       toggleBit(w.tuneEnabled, kAtuMissing);
       trace("----------> SAVE ATU: 0x%0X\n", static_cast<unsigned>(w.tuneEnabled.load()));
     }, nullptr},
    {30, "MAIN WINDOW", "Powers Unit", false, true, Cursor::Steps,
     [](Works& w) { return std::string(w.powerUnits ? "dBm" : "Watt"); },
     [](Works& w, int) { w.powerUnits = w.powerUnits ? 0 : 1; }, nullptr},
    {31, "MAIN WINDOW", "Temperatures Unit", false, true, Cursor::Steps,
     [](Works& w) { return std::string(w.tempMode ? "Fahrenheit" : "Celsius"); },
     [](Works& w, int) { w.tempMode = w.tempMode ? 0 : 1; }, nullptr},
    {40, "PLOT", "Ref Lev", true, false, Cursor::Saves,
     [](Works& w) { return format("%ddBm", w.refLevelPlot.load()); }, stepRefLevel, nullptr},
    {41, "PLOT", "Ref Pos", false, false, Cursor::Saves,
     [](Works& w) { return format("%d", w.refPosPlot.load()); }, stepRefPos, nullptr},
    {42, "PLOT", "Point Div", true, false, Cursor::Saves,
     [](Works& w) { return format("%d", w.pointDivPlot.load()); }, stepPointDiv, nullptr},
    {43, "PLOT", "Offset", true, false, Cursor::Saves,
     [](Works& w) { return format("%3.02fdBm", w.offsetPlot.load()); }, stepOffset, nullptr},
    {50, "LAN", "IP", true, false, Cursor::None, nullptr, nullptr, nullptr},
    {51, "LAN", "Subnet", true, false, Cursor::None, nullptr, nullptr, nullptr},
    {52, "LAN", "Gateway", true, false, Cursor::None, nullptr, nullptr, nullptr},
    {53, "LAN", "DNS", true, false, Cursor::None, nullptr, nullptr, nullptr},
    {60, "TEMPERATURE", "P1 Alarm Set Point", true, true, Cursor::None,
     [](Works& w) { return format("%02.02f\u00b0C", w.maxTemperature.load()); },
     [](Works& w, int dir) { stepAlarm(w, w.maxTemperature, dir); }, nullptr},
    {61, "TEMPERATURE", "P2 Alarm Set Point", true, true, Cursor::None,
     [](Works& w) { return format("%02.02f\u00b0C", w.maxTemperature2.load()); },
     [](Works& w, int dir) { stepAlarm(w, w.maxTemperature2, dir); }, nullptr},
    {70, "FREQ", "Period", true, false, Cursor::None,
     [](Works& w) { return format("%dms", w.freqPeriodTime.load()); }, stepFreqPeriod, confirmFreqPeriod},
    {90, "SERVICE", "Factory Default", false, true, Cursor::Steps,
     [](Works&) { return std::string(factoryConfirm ? "Set Default" : "No Default"); },
     [](Works&, int) { factoryConfirm = !factoryConfirm; }, factoryDefault},
    {91, "SERVICE", "Remote Service", false, true, Cursor::Steps,
     [](Works& w) { return std::string(onOff(w.fwUpdateFlags & kRemoteServiceOn)); },
     [](Works& w, int) { toggleBit(w.fwUpdateFlags, kRemoteServiceOn); }, confirmRemoteService},
    {92, "SERVICE", "Software Update (UI)", false, true, Cursor::Steps,
     [](Works& w) { return std::string(onOff(w.fwUpdateFlags & kUiUpdateArmed)); },
     [](Works& w, int) { toggleBit(w.fwUpdateFlags, kUiUpdateArmed); },
     [](Works& w) { callHook(w.hooks.confirmUiUpdate, w); }},
    {93, "SERVICE", "Firmware Update", false, true, Cursor::Steps,
     [](Works& w) { return std::string(onOff(w.fwUpdateFlags & kFwArmed)); },
     [](Works& w, int) { toggleBit(w.fwUpdateFlags, kFwArmed); },
     [](Works& w) { callHook(w.hooks.confirmFirmwareUpdate, w); }},
    {94, "SERVICE", "Turn Off Hardware", false, false, Cursor::Steps,
     [](Works&) { return std::string(onOff(powerOffConfirm)); },
     [](Works&, int) { powerOffConfirm = !powerOffConfirm; }, confirmPowerOff},
    {25, "TUNE", "Auto Tune Search", false, false, Cursor::Steps,
     [](Works& w) { return std::string(kTuneSearches[tuneSearchIndex(w)].text); }, stepTuneSearch, nullptr},
};
// clang-format on

bool validEntry(int entry) { return entry >= 0 && entry < kMenuEntries; }

// An out-of-range menuSel acts as the first entry, so kEntries is never indexed outside its
// bounds.
int selectedEntry(const Works& w) {
  const int sel = w.menuSel;
  return validEntry(sel) ? sel : 0;
}

// ---- Drawing --------------------------------------------------------------

struct Colour {
  int r, g, b;
};
constexpr Colour kOrange{250, 150, 0};
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kLight{250, 250, 250};
constexpr Colour kRed{255, 0, 0};

// Right edge that textRight and drawAddressPieces align values to.
constexpr int kValueRight = 790;  // values end here

void text(int slot, int x, int y, const std::string& s, Colour c, Works& w) {
  putString(slot, x, y, s.c_str(), c.r, c.g, c.b, w.fb, 0, 0, 0, 0);
}

// Right-aligns the text by subtracting its measured width in that slot from the right edge.
void textRight(int slot, int right, int y, const std::string& s, Colour c, Works& w) {
  text(slot, right - getStringSpace(slot, s.c_str()), y, s, c, w);
}

// Both row bounds are inclusive, and each row is one grey line across x 1..799.
void fillRows(Works& w, int y0, int y1, int grey) {
  for (int y = y0; y <= y1; ++y) DrawHorizontalLine(1, y, 799, grey, grey, grey, w.fb, 0);
}

// The address of the current line in the editor: the cursor's octet white,
// the rest orange, placed right to left.
void drawAddressPieces(Works& w, const AddressEntry& a, int y) {
  constexpr int kSlot = 7;
  const std::array<std::string, 3> pieces = addressPieces(*a.bytes, cursorOf(a));
  const Colour colours[3] = {kOrange, kLight, kOrange};
  int right = kValueRight;
  for (int i = 2; i >= 0; --i) {
    right -= getStringSpace(kSlot, pieces[i].c_str());
    text(kSlot, right, y, pieces[i], colours[i], w);
  }
}

// Lines other than the current one always show item 0 in slot 11. On the list screen the current
// value is white in slot 0. On the edit screen an address is split around its cursor, and any
// other value is drawn in kLight.
void drawMenuLine(Works& w, int entry, int y, bool current) {
  const MenuEntry& e = menuPar[entry];
  const int item = current ? choiceIndex(w.menuItem, 10) : 0;
  const int slot = current ? 7 : 1;
  const Colour colour = current ? kWhite : kOrange;
  text(slot, 20, y, format("%d -", e.id), colour, w);
  text(slot, 70, y, e.title, colour, w);
  text(slot, 350, y, e.items[item].label, colour, w);
  if (!current) {
    textRight(11, kValueRight, y, LoadParameterMenu(w, entry, 0), kOrange, w);
  } else if (w.screenIdx == kScreenMenuList) {
    textRight(0, kValueRight, y, LoadParameterMenu(w, entry, item), kWhite, w);
  } else if (AddressEntry a = addressOf(entry); a.bytes) {
    drawAddressPieces(w, a, y);
  } else {
    textRight(7, kValueRight, y, LoadParameterMenu(w, entry, item), kLight, w);
  }
}

// The status overlay pushes the whole block down by 50 pixels. The middle of the three lines is
// the current entry, drawn on the lighter band.
void drawMenu(Works& w) {
  const int shift = (w.overlayFlags & kOverlayStatus) ? 50 : 0;
  fillRows(w, 285 + shift, 364 + shift, 40);
  fillRows(w, 311 + shift, 339 + shift, 80);  // the band of the current line
  const std::array<int, 3> shown = visibleMenuEntries(w);
  const int baselines[3] = {305, 335, 360};
  for (int i = 0; i < 3; ++i) drawMenuLine(w, shown[i], baselines[i] + shift, i == 1);
  // The update message is drawn only while kKeyUpdateShown is set in keyFlags.
  if (w.keyFlags & kKeyUpdateShown) text(8, 5, 400, askHook(w.hooks.uiUpdateMessage, w, std::string()), kLight, w);
}

const char* onOffText(bool on) { return on ? "On" : "Off"; }

// One row every 22 pixels from y 130. The selected row is orange, and its selected column is drawn
// red in slot 7.
void drawAntennaTable(Works& w) {
  constexpr int kSlot = 8;
  char interface[8] = "";
  GetLblInterface(w.modeWorkIdx, interface);
  text(0, 100, 50, format(" Memory Table Bank %i - Interface: %s", w.numBanco.load(), interface), kOrange, w);
  text(kSlot, 50, 100, "N     Band     Pwr    Att(dB)  AmpEnable    Ant       Atu", kWhite, w);
  const AntennaTable table = antennaTable(w);
  const int selRow = w.antRowSel;
  const int selCol = w.antColSel;
  for (int row = 0; row < table.count; ++row) {
    const AntennaRow& r = table.rows[row];
    const int y = 130 + 22 * row;
    const bool selected = row == selRow;
    const Colour colour = selected ? kOrange : kLight;
    text(kSlot, 50, y, format("%i", row + 1), colour, w);
    // strnlen bounds the name to its array, so a name that fills the array without a terminator is
    // still shown correctly.
    text(kSlot, 90, y, std::string(r.name, strnlen(r.name, sizeof r.name)), colour, w);
    const struct {
      int x;
      std::string value;
    } cells[5] = {{170, format("%2.1f", r.value)},
                  {250, AttVectStr[choiceIndex(r.att, 5)]},
                  {350, onOffText(r.operate == 1)},
                  {470, format("%x", r.antenna)},
                  {540, onOffText(r.tunerBypass != 1)}};
    // The Atu column shows On when tunerBypass is not 1, that is, when the tuner is used.
    for (int col = 0; col < 5; ++col) {
      if (selected && col == selCol)
        text(7, cells[col].x, y, cells[col].value, kRed, w);
      else
        text(kSlot, cells[col].x, y, cells[col].value, colour, w);
    }
  }
}

// The start and stop frequencies are shown as whole numbers, truncated by the int cast.
void drawFilterTable(Works& w) {
  constexpr int kSlot = 8;
  text(0, 250, 50, "FILTER SETTINGS", kOrange, w);
  text(kSlot, 50, 100, "N    Start (Hz)                 Stop(Hz)                   Enabled", kWhite, w);
  const int sel = w.filterSel;
  for (int row = 0; row < kFilterRows; ++row) {
    const FilterRow& f = w.filterTab[row];
    const int y = 130 + 22 * row;
    const Colour colour = row == sel ? kOrange : kWhite;
    text(kSlot, 50, y, format("%i", row + 1), colour, w);
    text(kSlot, 90, y, format("%d", static_cast<int>(f.fStart)), colour, w);
    text(kSlot, 290, y, format("%d", static_cast<int>(f.fStop)), colour, w);
    text(kSlot, 490, y, onOffText(f.enabled == 1), colour, w);
  }
}

}  // namespace

// Must run before the menu is drawn or edited; until then the labels are empty. menuCount is set
// to every entry.
void fillMenuTable(Works& w) {
  std::memset(menuPar, 0, sizeof menuPar);
  for (int i = 0; i < kMenuEntries; ++i) {
    const EntryRule& rule = kEntries[i];
    MenuEntry& e = menuPar[i];
    e.id = rule.id;
    std::snprintf(e.title, sizeof e.title, "%s", rule.title);
    std::snprintf(e.items[0].label, sizeof e.items[0].label, "%s", rule.label);
    // Marks the LAN entries so that menuItemIsAddress is true on them.
    e.items[0].isAddress = addressOf(i).bytes ? 1 : 0;
    e.itemCount = 1;
  }
  w.menuCount = kMenuEntries;
}

// Every answer starts at No/Off again, so an old confirmation cannot carry over.
void resetParameterMenu() {
  filterMenuOn = false;
  factoryConfirm = false;
  powerOffConfirm = false;
}

// A menuItem outside 0..9 reads item 0.
bool menuItemIsAddress(const Works& w) {
  return menuPar[selectedEntry(w)].items[choiceIndex(w.menuItem, 10)].isAddress != 0;
}

bool menuItemIsReadOnly(const Works& w) {
  return menuPar[selectedEntry(w)].items[choiceIndex(w.menuItem, 10)].readOnly != 0;
}

// Returns the new cursor. The octets wrap through uint8_t (0 with - gives 255, 255 with + gives
// 0), and the cursor wraps between 0 and 3. An unknown action returns the index unchanged.
int ModifyIP(int action, int index, AddrBytes& bytes) {
  const int i = choiceIndex(index, 4);
  switch (action) {
    case kParamMinus: bytes[i] = static_cast<uint8_t>(bytes[i] - 1); return i;
    case kParamPlus: bytes[i] = static_cast<uint8_t>(bytes[i] + 1); return i;
    case kParamLeft: return i == 0 ? 3 : i - 1;
    case kParamRight: return i == 3 ? 0 : i + 1;
    default: return index;
  }
}

// Returns empty text for an invalid entry or for a non-zero item on an item-zero-only entry. An
// address text is rebuilt from its octets on every call, so other pages see the edited address.
std::string LoadParameterMenu(Works& w, int entry, int item) {
  if (!validEntry(entry)) return {};
  if (AddressEntry a = addressOf(entry); a.bytes) {
    SplitAddrInv(a.text, *a.bytes);
    return a.text;
  }
  const EntryRule& rule = kEntries[entry];
  if (rule.itemZeroOnly && item != 0) return {};
  return rule.text(w);
}

// Returns 1 when a held key should repeat. On an address, Confirm saves only the LAN settings and
// any other key goes to ModifyIP. On other entries, Confirm runs the entry's confirm and then
// writes the setup file.
int ModifyParameter(Works& w, int key) {
  const int entry = selectedEntry(w);
  const EntryRule& rule = kEntries[entry];
  if (rule.itemZeroOnly && w.menuItem != 0) return 0;
  const int repeat = rule.repeat ? 1 : 0;

  if (AddressEntry a = addressOf(entry); a.bytes) {
    if (key == kParamConfirm) {
      callHook(w.hooks.saveLanSettings, w);
      return 0;
    }
    *a.cursor = ModifyIP(key, cursorOf(a), *a.bytes);
    return repeat;
  }

  switch (key) {
    case kParamConfirm:
      if (rule.confirm) rule.confirm(w);
      callHook(w.hooks.saveSetup, w);
      return 0;
    case kParamMinus:
    case kParamPlus:
      rule.step(w, key == kParamPlus ? 1 : -1);
      return repeat;
    case kParamLeft:
    case kParamRight:
      // Cursor::None entries ignore < and > but still report their repeat flag.
      if (rule.cursor == Cursor::Steps) rule.step(w, key == kParamRight ? 1 : -1);
      if (rule.cursor == Cursor::Saves) callHook(w.hooks.saveSetup, w);
      return repeat;
    default: return 0;
  }
}

// The neighbours wrap around: with count 5, sel 0 gives {4, 0, 1} and sel 4 gives {3, 4, 0}. If
// menuCount is not in 1..kMenuEntries, every entry is used.
std::array<int, 3> visibleMenuEntries(const Works& w) {
  const int count = w.menuCount > 0 && w.menuCount <= kMenuEntries ? w.menuCount.load() : kMenuEntries;
  const int sel = choiceIndex(w.menuSel, count);
  return {sel == 0 ? count - 1 : sel - 1, sel, sel + 1 >= count ? 0 : sel + 1};
}

std::array<std::string, 3> addressPieces(const AddrBytes& b, int cursor) {
  const int o[4] = {b[0], b[1], b[2], b[3]};
  switch (choiceIndex(cursor, 4)) {
    case 0: return {" ", format("%i", o[0]), format(".%i.%i.%i", o[1], o[2], o[3])};
    case 1: return {format("%i.", o[0]), format("%i", o[1]), format(".%i.%i", o[2], o[3])};
    case 2: return {format("%i.%i.", o[0], o[1]), format("%i", o[2]), format(".%i", o[3])};
    default: return {format("%i.%i.%i.", o[0], o[1], o[2]), format("%i", o[3]), " "};
  }
}

// Draws nothing after a fatal error. The menu screens come first. If overlayFlags holds only
// kOverlayStatus, nothing is drawn here.
void DrawParameters(Works& w) {
  if (w.fatalError >= 1) return;
  const int screen = w.screenIdx;
  if (screen == kScreenMenuList || screen == kScreenMenuEdit) {
    drawMenu(w);
    return;
  }
  const int overlay = w.overlayFlags;
  if (w.fwUpdateFlags & kMicroInReset) {
    text(8, 10, 400, kFwUpdateNotice, kLight, w);
  } else if (overlay & kOverlayAntennaMenu) {
    drawAntennaTable(w);
  } else if (overlay == 0) {
    DrawStatusBar(w);
  } else if (overlay & kOverlayFilterMenu) {
    drawFilterTable(w);
  }
}

}  // namespace varno
