// The parameter menu: the value rules of every entry (steps, clamps, wraps,
// toggles), the keys that repeat, what confirm stores, the address editor,
// the action entries, and the drawing of the list and the two tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "link/errors.h"
#include "link/metering.h"
#include "main/setup.h"
#include "main/station.h"
#include "main/supervisor.h"
#include "platform/clock.h"
#include "platform/gpio.h"
#include "platform/log.h"
#include "station/workers.h"
#include "station/works.h"
#include "tables/banks.h"
#include "tests/support/bank_fixture.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "ui/input.h"
#include "ui/keys.h"
#include "ui/menus.h"
#include "ui/screens.h"
#include "ui/text.h"

namespace varno::test {
namespace {

const char* const kOblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";

// Fixture shared by every menu test: a bank station whose drawing goes to an in-memory screen,
// with a freshly built menu table and the edit screen selected. TIME_LONG_PRESS and TimerPeakSec
// are globals rather than Works fields, so each SetUp gives them known values; otherwise one
// test's edits would carry into the next.
class Menus : public BankStation {
 protected:
  void SetUp() override {
    BankStation::SetUp();
    // Points drawing at the MemoryScreen, so MenuDrawing can read back the pixels that
    // DrawParameters wrote.
    w.fb = &screen.fb;
    InitMenuNova(w);
    // Also called before every case of ValueRulesStepClampAndWrap, so the menu state left by one
    // case does not reach the next.
    resetParameterMenu();
    w.screenIdx = kScreenMenuEdit;
    // With 0.5 as the start value, the long-press case "0.5 +" expects 0.6sec, which is one step
    // of 0.1.
    TIME_LONG_PRESS = 0.5;
    TimerPeakSec = 3000;
  }
  // The text the menu shows for an entry, which is what most cases compare against; the last
  // argument is passed as 0 throughout.
  std::string value(int entry) { return LoadParameterMenu(w, entry, 0); }
  // Selects the entry and then applies one key. ModifyParameter's return value is passed through:
  // HeldKeysRepeatOnlyOnTheRepeatingEntries reads it as 1 for an entry whose key repeats while
  // held and 0 otherwise.
  int press(int entry, int key) {
    w.menuSel = entry;
    return ModifyParameter(w, key);
  }
  // Reads the stored setup back, so tests can tell a value that is only in force from one that
  // confirm has written.
  std::string setupFile() { return readFile(station.host("/opt/set/setup.txt")); }

  MemoryScreen screen;
};

// Table positions and ids differ: position 29 has id 94 and position 30 has id 25. Every entry has
// exactly one item, none is read-only, and only the entries from kMenuIp through kMenuDns are
// address items.
TEST_F(Menus, TheTableHas31EntriesWithTheirIdsAndTheAddressItems) {
  EXPECT_EQ(w.menuCount, 31);
  EXPECT_EQ(menuPar[0].id, 1);
  EXPECT_STREQ(menuPar[0].title, "MEMORY BANKS");
  EXPECT_STREQ(menuPar[0].items[0].label, "Max Banks Number");
  EXPECT_EQ(menuPar[29].id, 94);
  EXPECT_STREQ(menuPar[29].items[0].label, "Turn Off Hardware");
  EXPECT_EQ(menuPar[30].id, 25);
  EXPECT_STREQ(menuPar[30].title, "TUNE");
  EXPECT_STREQ(menuPar[30].items[0].label, "Auto Tune Search");
  for (int e = 0; e < kMenuEntries; ++e) {
    EXPECT_EQ(menuPar[e].itemCount, 1);
    EXPECT_EQ(menuPar[e].items[0].isAddress, e >= kMenuIp && e <= kMenuDns) << e;
    EXPECT_EQ(menuPar[e].items[0].readOnly, 0) << e;
  }
}

TEST_F(Menus, ValueRulesStepClampAndWrap) {
  struct Case {
    const char* name;
    int entry;
    std::function<void(Works&)> before;
    int key;
    const char* shown;
  };
  // Worked steps from the cases: point div moves along 1, 2, 5, 10, 20 and stops at 20, and a 0
  // read from the file goes to 1. Banks wrap, so 20 + gives 2 and 2 - gives 20. Ref level 99 +
  // gives 109 while 100 + stays at 100, so the bound is tested on the start value. Offset moves in
  // steps of 0.1 with a clamp at ±200. Alarm 2 at 80 is pulled down to 60 by a minus. The tune
  // search cycles Sweep ('0'), Fast ('F'), Start Points ('1').
  const Case cases[] = {
      {"point div 2 +", kMenuPointDiv, [](Works& x) { x.pointDivPlot = 2; }, kParamPlus, "5"},
      {"point div 5 -", kMenuPointDiv, [](Works& x) { x.pointDivPlot = 5; }, kParamMinus, "2"},
      {"point div 10 +", kMenuPointDiv, [](Works& x) { x.pointDivPlot = 10; }, kParamPlus, "20"},
      {"point div 20 +", kMenuPointDiv, [](Works& x) { x.pointDivPlot = 20; }, kParamPlus, "20"},
      {"point div 1 -", kMenuPointDiv, [](Works& x) { x.pointDivPlot = 1; }, kParamMinus, "1"},
      {"point div 0 from the file +", kMenuPointDiv, [](Works& x) { x.pointDivPlot = 0; }, kParamPlus, "1"},
      {"target swr 0 +", kMenuTargetSwr, [](Works& x) { x.swrEscAutoTune = 0; }, kParamPlus, "1.00"},
      {"target swr 1 -", kMenuTargetSwr, [](Works& x) { x.swrEscAutoTune = 1; }, kParamMinus, "0.00"},
      {"target swr 1.5 +", kMenuTargetSwr, [](Works& x) { x.swrEscAutoTune = 1.5f; }, kParamPlus, "1.51"},
      {"target swr 10 +", kMenuTargetSwr, [](Works& x) { x.swrEscAutoTune = 10; }, kParamPlus, "10.00"},
      {"banks 20 +", kMenuMaxBanks, [](Works& x) { x.maxBank = 20; }, kParamPlus, "2"},
      {"banks 2 -", kMenuMaxBanks, [](Works& x) { x.maxBank = 2; }, kParamMinus, "20"},
      {"banks 3 +", kMenuMaxBanks, [](Works& x) { x.maxBank = 3; }, kParamPlus, "4"},
      {"banks 99 from the file -", kMenuMaxBanks, [](Works& x) { x.maxBank = 99; }, kParamMinus, "20"},
      {"long press 5.0 +", kMenuLongPress, [](Works&) { TIME_LONG_PRESS = 5.0; }, kParamPlus, "5.0sec"},
      {"long press 0.3 -", kMenuLongPress, [](Works&) { TIME_LONG_PRESS = 0.3; }, kParamMinus, "0.3sec"},
      {"long press 0.5 +", kMenuLongPress, [](Works&) { TIME_LONG_PRESS = 0.5; }, kParamPlus, "0.6sec"},
      {"screensaver 4 +", kMenuScreensaver, [](Works& x) { x.saveScreenIdx = 4; }, kParamPlus, "5min"},
      {"screensaver 0 -", kMenuScreensaver, [](Works& x) { x.saveScreenIdx = 0; }, kParamMinus, "5min"},
      {"screensaver 1 +", kMenuScreensaver, [](Works& x) { x.saveScreenIdx = 1; }, kParamPlus, "20min"},
      {"peak release 5000 +", kMenuPeakRelease, [](Works&) { TimerPeakSec = 5000; }, kParamPlus, "5000ms"},
      {"peak release 0 -", kMenuPeakRelease, [](Works&) { TimerPeakSec = 0; }, kParamMinus, "0ms"},
      {"force att 3 -", kMenuTuneAttenuator, [](Works& x) { x.attenuatorTune = 3; }, kParamMinus, "0dB"},
      {"force att 1 +", kMenuTuneAttenuator, [](Works& x) { x.attenuatorTune = 1; }, kParamPlus, "3dB"},
      {"timeout 0 +", kMenuTuneTimeout, [](Works& x) { x.autoTuneMaxCicli = 0; }, kParamPlus, "25sec"},
      {"timeout 0 -", kMenuTuneTimeout, [](Works& x) { x.autoTuneMaxCicli = 0; }, kParamMinus, "20sec"},
      {"timeout 4 -", kMenuTuneTimeout, [](Works& x) { x.autoTuneMaxCicli = 4; }, kParamMinus, "25sec"},
      {"ref level 99 +", kMenuRefLevel, [](Works& x) { x.refLevelPlot = 99; }, kParamPlus, "109dBm"},
      {"ref level 100 +", kMenuRefLevel, [](Works& x) { x.refLevelPlot = 100; }, kParamPlus, "100dBm"},
      {"ref level -300 -", kMenuRefLevel, [](Works& x) { x.refLevelPlot = -300; }, kParamMinus, "-300dBm"},
      {"ref pos 10 +", kMenuRefPos, [](Works& x) { x.refPosPlot = 10; }, kParamPlus, "10"},
      {"ref pos 0 -", kMenuRefPos, [](Works& x) { x.refPosPlot = 0; }, kParamMinus, "0"},
      {"offset 199.9 +", kMenuOffset, [](Works& x) { x.offsetPlot = 199.9; }, kParamPlus, "200.00dBm"},
      {"offset 200 +", kMenuOffset, [](Works& x) { x.offsetPlot = 200; }, kParamPlus, "200.00dBm"},
      {"offset -200 -", kMenuOffset, [](Works& x) { x.offsetPlot = -200; }, kParamMinus, "-200.00dBm"},
      {"offset 0 -", kMenuOffset, [](Works& x) { x.offsetPlot = 0; }, kParamMinus, "-0.10dBm"},
      {"alarm 20 -", kMenuAlarm1, [](Works& x) { x.maxTemperature = 20; }, kParamMinus, "20.00\u00b0C"},
      {"alarm at the allowed +", kMenuAlarm1, [](Works& x) { x.maxTemperature = 60; }, kParamPlus, "60.00\u00b0C"},
      {"alarm 2 55 +", kMenuAlarm2, [](Works& x) { x.maxTemperature2 = 55; }, kParamPlus, "55.10\u00b0C"},
      {"alarm 2 above the allowed -", kMenuAlarm2, [](Works& x) { x.maxTemperature2 = 80; }, kParamMinus,
       "60.00\u00b0C"},
      {"period 9990 +", kMenuFreqPeriod, [](Works& x) { x.freqPeriodTime = 9990; }, kParamPlus, "9990ms"},
      {"period 20 -", kMenuFreqPeriod, [](Works& x) { x.freqPeriodTime = 20; }, kParamMinus, "10ms"},
      {"period 10 -", kMenuFreqPeriod, [](Works& x) { x.freqPeriodTime = 10; }, kParamMinus, "10ms"},
      {"peak meter", kMenuPeakOn, [](Works& x) { x.enablePwrPeak = 0; }, kParamMinus, "ON"},
      {"enable tune", kMenuTuneOn, [](Works& x) { x.autoTuneMode = 0; }, kParamPlus, "ON"},
      {"atu installed", kMenuAtuInstalled, [](Works& x) { x.tuneEnabled = 0; }, kParamPlus, "No"},
      {"power unit", kMenuPowerUnits, [](Works& x) { x.powerUnits = 0; }, kParamPlus, "dBm"},
      {"temperature unit", kMenuTempUnits, [](Works& x) { x.tempMode = 1; }, kParamMinus, "Celsius"},
      {"factory default", kMenuFactoryDefault, [](Works&) {}, kParamPlus, "Set Default"},
      {"power off", kMenuPowerOff, [](Works&) {}, kParamMinus, "ON"},
      {"filters", kMenuFilters, [](Works&) {}, kParamPlus, "ON"},
      {"remote service", kMenuRemoteService, [](Works& x) { x.fwUpdateFlags = 0; }, kParamPlus, "ON"},
      {"ui update", kMenuUiUpdate, [](Works& x) { x.fwUpdateFlags = 0x08; }, kParamPlus, "OFF"},
      {"firmware update", kMenuFirmwareUpdate, [](Works& x) { x.fwUpdateFlags = 0; }, kParamMinus, "ON"},
      {"tune search sweep +", kMenuTuneSearch, [](Works& x) { x.setup->AutoTuneTipo = '0'; }, kParamPlus, "Fast"},
      {"tune search fast +", kMenuTuneSearch, [](Works& x) { x.setup->AutoTuneTipo = 'F'; }, kParamPlus,
       "Start Points"},
      {"tune search start points +", kMenuTuneSearch, [](Works& x) { x.setup->AutoTuneTipo = '1'; }, kParamPlus,
       "Sweep"},
      {"tune search sweep -", kMenuTuneSearch, [](Works& x) { x.setup->AutoTuneTipo = '0'; }, kParamMinus,
       "Start Points"},
      {"tune search fast -", kMenuTuneSearch, [](Works& x) { x.setup->AutoTuneTipo = 'F'; }, kParamMinus, "Sweep"},
      // Any other character is the start-point search too: shown so, and stepped from there.
      {"tune search '7' from the file +", kMenuTuneSearch, [](Works& x) { x.setup->AutoTuneTipo = '7'; },
       kParamPlus, "Sweep"},
  };
  // Reset, set up, one key, compare: each case begins from the same menu state, and its field is
  // set after the reset so the reset cannot undo it.
  for (const Case& c : cases) {
    resetParameterMenu();
    c.before(w);
    press(c.entry, c.key);
    EXPECT_EQ(value(c.entry), c.shown) << c.name;
  }
}

TEST_F(Menus, OutOfRangeValuesFromTheFileShowAChoiceOfTheTable) {
  // Writes values the menu tables cannot show: a screensaver index past the table, a letter where
  // a number is expected, and an attenuator choice of 7.
  applySetupText(w, "SaveScreenIdx: 9\nAutoTuneMaxCicli: z\nAttenuatorTune: 7\n");
  EXPECT_EQ(value(kMenuScreensaver), "5min");
  EXPECT_EQ(value(kMenuTuneTimeout), "25sec");
  EXPECT_EQ(value(kMenuTuneAttenuator), "0dB");
  // One + from an index outside the table lands on index 0. It never steps further past the end.
  press(kMenuScreensaver, kParamPlus);
  EXPECT_EQ(w.saveScreenIdx, 0);
  press(kMenuTuneAttenuator, kParamPlus);
  EXPECT_EQ(w.attenuatorTune, 0);
  // Overlong and out-of-range numbers: cut to their field by the reader, brought into range by the first key.
  applySetupText(w, "MAXbank: 123456\nPeak_Time: 9999999\nPointDivPlot: -5\nMaxTemperature: 999999\n");
  // 123456 is cut to its first three digits by the reader and is shown as read.
  EXPECT_EQ(value(kMenuMaxBanks), "123");
  // A minus from 123 lands on the upper bank limit of 20, not on 122.
  press(kMenuMaxBanks, kParamMinus);
  EXPECT_EQ(value(kMenuMaxBanks), "20");
  press(kMenuPeakRelease, kParamPlus);
  EXPECT_EQ(value(kMenuPeakRelease), "5000ms");
  // -5 from the file is below the smallest division, so + gives 1.
  press(kMenuPointDiv, kParamPlus);
  EXPECT_EQ(value(kMenuPointDiv), "1");
  press(kMenuAlarm1, kParamPlus);
  EXPECT_EQ(value(kMenuAlarm1), "60.00\u00b0C");
  // A selection outside the table acts on the first entry, never beyond the table.
  w.menuSel = 77;
  // Entry 0 is the bank count, which the minus above left at 20. The + wraps it to 2, and the 0
  // returned marks it as a non-repeating entry.
  EXPECT_EQ(ModifyParameter(w, kParamPlus), 0);
  EXPECT_EQ(w.maxBank, 2);
}

TEST_F(Menus, HeldKeysRepeatOnlyOnTheRepeatingEntries) {
  // The twelve entries whose keys repeat while held: the numeric values with small steps and the
  // four address editors.
  const std::array<int, 12> repeating = {kMenuPeakRelease, kMenuTargetSwr, kMenuRefLevel, kMenuPointDiv,
                                         kMenuOffset,      kMenuIp,        kMenuSubnet,   kMenuGateway,
                                         kMenuDns,         kMenuAlarm1,    kMenuAlarm2,   kMenuFreqPeriod};
  for (int e = 0; e < kMenuEntries; ++e) {
    if (e == kMenuUseMode) continue;  // its key checks the remote devices
    const bool repeats = std::find(repeating.begin(), repeating.end(), e) != repeating.end();
    // Every other entry takes one step per press and returns 0.
    EXPECT_EQ(press(e, kParamPlus), repeats ? 1 : 0) << e;
  }
}

TEST_F(Menus, EditsTakeEffectAtOnceAndConfirmWritesTheSetupFile) {
  w.maxBank = 3;
  // Stores MAXbank 3 as the baseline that the file checks below compare against.
  writeSetup(w);
  press(kMenuMaxBanks, kParamPlus);
  EXPECT_EQ(w.maxBank, 4);  // in force at once
  // The + changed only the value in memory. The file still holds 3 until confirm.
  EXPECT_NE(setupFile().find("MAXbank: 3\n"), std::string::npos);
  press(kMenuMaxBanks, kParamConfirm);
  EXPECT_NE(setupFile().find("MAXbank: 4\n"), std::string::npos);

  // The cursor keys write the file on the plain number entries, step the
  // toggles and leave the rest alone.
  w.refPosPlot = 4;
  // Left on a plain number entry leaves the value at 4 and writes the setup file.
  press(kMenuRefPos, kParamLeft);
  EXPECT_EQ(w.refPosPlot, 4);
  EXPECT_NE(setupFile().find("RefPosPlot: 4\n"), std::string::npos);
  // Right on a toggle steps it as + would, here 0 to 1.
  press(kMenuPowerUnits, kParamRight);
  EXPECT_EQ(w.powerUnits, 1);
  w.swrEscAutoTune = 2.0f;
  // Right on the target SWR leaves the value as it is and writes the file.
  press(kMenuTargetSwr, kParamRight);
  EXPECT_FLOAT_EQ(w.swrEscAutoTune, 2.0f);
  EXPECT_NE(setupFile().find("SWRescAutoTune: 0\n"), std::string::npos);

  // The period goes to the amplifier on confirm, with the file.
  w.freqPeriodTime = 40;
  // Drains the command queue, so the check below sees only what the confirm queued.
  queued();
  press(kMenuFreqPeriod, kParamConfirm);
  // Confirm on the period queues exactly one command, 12, and writes the file.
  EXPECT_EQ(queued(), std::vector<int>{12});
  EXPECT_NE(setupFile().find("FreqPeriodTime: 40\n"), std::string::npos);
}

TEST_F(Menus, TheTuneSearchChosenInTheMenuIsStoredAndReadBack) {
  w.setup->AutoTuneTipo = '0';
  writeSetup(w);
  press(kMenuTuneSearch, kParamRight);  // the cursor keys step it like + and -
  EXPECT_EQ(w.setup->AutoTuneTipo, 'F');
  EXPECT_NE(setupFile().find("AutoTuneTipo: 0\n"), std::string::npos);  // stored on confirm only
  press(kMenuTuneSearch, kParamConfirm);
  EXPECT_NE(setupFile().find("AutoTuneTipo: F\n"), std::string::npos);
  // The in-memory value is overwritten first, so the 'F' seen after readSetup can only have come
  // from the file.
  w.setup->AutoTuneTipo = '0';
  readSetup(w);
  EXPECT_EQ(w.setup->AutoTuneTipo, 'F');
  EXPECT_EQ(value(kMenuTuneSearch), "Fast");
}

TEST_F(Menus, ModifyIpStepsTheOctetAndMovesTheCursor) {
  struct Case {
    int action, index;
    std::array<uint8_t, 4> before;
    int newIndex;
    std::array<uint8_t, 4> after;
  };
  // Minus and plus wrap each octet through 0 and 255. Left and right move the cursor round the
  // four octets, from 0 to 3 and from 3 to 0. Confirm changes nothing and returns the cursor
  // unchanged.
  const Case cases[] = {
      {kParamMinus, 0, {0, 1, 2, 3}, 0, {255, 1, 2, 3}},
      {kParamPlus, 3, {0, 1, 2, 255}, 3, {0, 1, 2, 0}},
      {kParamPlus, 1, {10, 20, 30, 40}, 1, {10, 21, 30, 40}},
      {kParamLeft, 0, {1, 1, 1, 1}, 3, {1, 1, 1, 1}},
      {kParamLeft, 2, {1, 1, 1, 1}, 1, {1, 1, 1, 1}},
      {kParamRight, 3, {1, 1, 1, 1}, 0, {1, 1, 1, 1}},
      {kParamConfirm, 2, {1, 2, 3, 4}, 2, {1, 2, 3, 4}},
      {kParamMinus, 9, {5, 5, 5, 5}, 0, {4, 5, 5, 5}},  // a cursor out of range edits octet 0
  };
  for (const Case& c : cases) {
    AddrBytes bytes;
    for (int i = 0; i < 4; ++i) bytes[i] = c.before[i];
    // ModifyIP returns the new cursor and edits the octets in place.
    EXPECT_EQ(ModifyIP(c.action, c.index, bytes), c.newIndex) << c.action << " " << c.index;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], c.after[i]) << c.action << " " << c.index << " octet " << i;
  }
}

TEST_F(Menus, EachAddressEntryKeepsItsOwnCursorAndOctets) {
  // IP_v, NetMask_v, CntIP and CntNetMask are globals, one octet array and one cursor per address
  // entry.
  const std::array<uint8_t, 4> ip = {192, 168, 1, 20}, mask = {255, 255, 255, 0};
  for (int i = 0; i < 4; ++i) {
    IP_v[i] = ip[i];
    NetMask_v[i] = mask[i];
  }
  CntIP = 3;
  CntNetMask = 3;
  // Left moves the IP cursor from 3 to 2, and the address entries report 1 because they repeat.
  EXPECT_EQ(press(kMenuIp, kParamLeft), 1);
  // Plus now acts on octet 2, taking it from 1 to 2.
  EXPECT_EQ(press(kMenuIp, kParamPlus), 1);
  EXPECT_EQ(CntIP, 2);
  EXPECT_EQ(IP_v[2], 2);
  // The subnet entry uses its own cursor, still at 3, so its last octet goes from 0 to 1 and the
  // IP's last octet stays at 20.
  EXPECT_EQ(press(kMenuSubnet, kParamPlus), 1);
  EXPECT_EQ(CntNetMask, 3);
  EXPECT_EQ(NetMask_v[3], 1);
  EXPECT_EQ(IP_v[3], 20);
}

TEST_F(Menus, TheAddressIsDrawnInThreePiecesAroundTheCursor) {
  AddrBytes b;
  const uint8_t octets[4] = {192, 168, 1, 20};
  for (int i = 0; i < 4; ++i) b[i] = octets[i];
  using Pieces = std::array<std::string, 3>;
  // The pieces are the text before the cursor's octet, the octet itself and the text after it,
  // with the dots kept on the outer pieces. An outer piece with nothing in it is a single space.
  EXPECT_EQ(addressPieces(b, 0), (Pieces{" ", "192", ".168.1.20"}));
  EXPECT_EQ(addressPieces(b, 1), (Pieces{"192.", "168", ".1.20"}));
  EXPECT_EQ(addressPieces(b, 2), (Pieces{"192.168.", "1", ".20"}));
  EXPECT_EQ(addressPieces(b, 3), (Pieces{"192.168.1.", "20", " "}));
}

TEST_F(Menus, TheListShowsThePreviousAndNextEntriesWrapping) {
  using Lines = std::array<int, 3>;
  w.menuSel = 0;
  // The list shows the previous, the selected and the next entry, wrapping between the first entry
  // (0) and the last (30).
  EXPECT_EQ(visibleMenuEntries(w), (Lines{30, 0, 1}));
  w.menuSel = 30;
  EXPECT_EQ(visibleMenuEntries(w), (Lines{29, 30, 0}));
  w.menuSel = 12;
  EXPECT_EQ(visibleMenuEntries(w), (Lines{11, 12, 13}));
  // Up from the first entry on the list screen selects the last.
  w.screenIdx = kScreenMenuList;
  w.menuSel = 0;
  // Key 3 on the list screen is the up key here. From entry 0 it wraps to 30.
  DecodeTasto(w, 3, 0);
  EXPECT_EQ(w.menuSel, 30);
}

TEST_F(Menus, RemoteModeChecksItsPrerequisitesAndRaisesWhatIsMissing) {
  // Errors are left unmasked, so the errors raised by the missing prerequisites are listed and
  // ExistError can see them.
  w.errorsMasked = 0;
  w.setup->EnableFFT = '0';
  w.setup->EnableExtIO = '0';
  writeFile(station.host("/sim/lsusb"), "");  // an empty simulated USB bus
  press(kMenuUseMode, kParamPlus);
  // No transceiver on this machine's USB, no sound interface, no EXT IO link.
  EXPECT_EQ(w.remoteOn, 0);
  // The attempt is refused and leaves remoteRestart set to 1.
  EXPECT_EQ(w.remoteRestart, 1);
  EXPECT_TRUE(ExistError(w, 5));
  EXPECT_TRUE(ExistError(w, 6));
  EXPECT_TRUE(ExistError(w, 7));
  EXPECT_EQ(value(kMenuUseMode), "Local");

  // With the receiver's stream on, remote is taken as ready; the next key goes back to local.
  w.setup->EnableFFT = '1';
  // With EnableFFT on, the minus switches to remote as well: both step keys toggle this entry.
  press(kMenuUseMode, kParamMinus);
  EXPECT_EQ(value(kMenuUseMode), "Remote");
  // Left toggles it back, as the cursor keys do on toggles.
  press(kMenuUseMode, kParamLeft);
  EXPECT_EQ(value(kMenuUseMode), "Local");

  // Confirm in local mode stops the remote group and stores its flags.
  w.setup->EnableRead = '1';
  // EnableRead is set first so the confirm can be seen to clear it. Both it and EnableFFT become
  // '0' and are written to the file.
  press(kMenuUseMode, kParamConfirm);
  EXPECT_EQ(w.setup->EnableRead, '0');
  EXPECT_EQ(w.setup->EnableFFT, '0');
  EXPECT_NE(setupFile().find("EnableRead: 0\n"), std::string::npos);
}

// Key dispatch runs on the push-button worker, which alone empties the
// front-panel micro's mailbox: a code that the confirm posts while another one
// waits there must neither stall the buttons nor be lost.
TEST_F(Menus, ConfirmOnTheButtonsPostsBehindAWaitingMicroCode) {
  // Captures log lines, so the test can check that no code was reported as dropped.
  plat::LogCapture log;
  w.running = 1;
  w.tinyCmdCur = 255;
  w.tinyPollCount = 255;  // the waiting code is not taken for a while
  // kTinySplash is the code already waiting in the mailbox when the confirm posts its own.
  w.tinyCmd = kTinySplash;
  w.screenIdx = kScreenMenuEdit;
  w.menuSel = kMenuUseMode;
  // GPIO runs the push-button worker until w.running is cleared.
  std::thread worker([this] { GPIO(w); });
  ASSERT_TRUE(station.sim().panel()->execute("press 6"));  // confirm: local mode stops the remote group
  const std::string panelLog = station.host("/sim/panel.log");
  // Polls for up to 500 × 10 ms, 5 s, until the code posted by the confirm shows up in the panel
  // log.
  for (int i = 0; i < 500 && readFile(panelLog).find("micro A5") == std::string::npos; ++i) plat::sleepMs(10);
  w.running = 0;
  // The worker is stopped and joined before the log is read, so no line can be written during the
  // checks.
  worker.join();
  const std::string micro = readFile(panelLog);
  EXPECT_FALSE(log.contains("dropped"));
  // Both codes have to reach the micro: the one that waited (B5) and the one posted by the confirm
  // (A5).
  ASSERT_NE(micro.find("micro B5 request"), std::string::npos) << micro;
  ASSERT_NE(micro.find("micro A5 request"), std::string::npos) << micro;
  EXPECT_LT(micro.find("micro B5"), micro.find("micro A5")) << "the code that waited goes first";
}

// The simulated register block without its line edges, as a board whose
// build has no libgpiod: the worker must go on scanning.
class BlockWithoutEdges final : public plat::GpioBlock {
 public:
  // Only map and written are overridden, and both forward to the wrapped block. Everything else
  // the worker asks of the block is GpioBlock's own behaviour.
  explicit BlockWithoutEdges(plat::GpioBlock& block) : block_(block) {}
  volatile uint32_t* map() override { return block_.map(); }
  void written(unsigned word) override { block_.written(word); }

 private:
  // Held by reference: the wrapped block has to outlive this wrapper.
  plat::GpioBlock& block_;
};

// A button held from a browser is no edge on the lines: whoever holds it
// wakes the push-button worker, asleep or scanning, and the press takes the
// worker's path into key dispatch.
TEST_F(Menus, AButtonHeldFromABrowserReachesTheWorkerAtRest) {
  // The worker runs twice, once on the simulated block and once on the wrapper, and each run logs
  // which wake-up mode it chose.
  BlockWithoutEdges withoutEdges(station.sim().gpio());
  const struct {
    const char* name;
    plat::GpioBlock* block;
    const char* mode;
  } cases[] = {{"line edges", &station.sim().gpio(), "GPIO buttons: woken by line edges"},
               {"no line edges", &withoutEdges, "GPIO buttons: scanned every 2 ms"}};
  for (const auto& c : cases) {
    plat::LogCapture log;
    // Installs the block the worker will use. The last line of the test puts the simulated block
    // back.
    plat::setGpioBlock(c.block);
    w.running = 1;
    w.tinyCmdCur = 255;
    // The poll counters are reset, so tinyPollIdx reaching 1 marks that the first supply poll has
    // gone out.
    w.tinyPollIdx = 0;
    w.tinyPollCount = 0;
    w.screenIdx = kScreenMenuList;
    w.menuSel = 0;
    std::thread worker([this] { GPIO(w); });
    for (int i = 0; i < 500 && w.tinyPollIdx != 1; ++i) plat::sleepMs(10);
    plat::sleepMs(100);  // the first supply poll went out: every button at rest
    // Bit 2 is button 3, held for 100 ms with no line edge at all, only the explicit wake.
    remoteHeldButtons = 1u << 2;
    wakePushButtons();
    plat::sleepMs(100);
    remoteHeldButtons = 0;
    // Waits up to 3 s for the press to pass through key dispatch, where button 3 on the list
    // screen wraps the selection from 0 to 30.
    for (int i = 0; i < 300 && w.menuSel != 30; ++i) plat::sleepMs(10);
    w.running = 0;
    worker.join();
    EXPECT_EQ(w.menuSel, 30) << c.name << ": button 3 on the list selects the last entry";
    EXPECT_TRUE(log.contains(c.mode, plat::LogLevel::Info)) << c.name;
  }
  // withoutEdges is a local of this test, so the global block is pointed back at the simulated one
  // before the test returns.
  plat::setGpioBlock(&station.sim().gpio());
}

TEST_F(Menus, FactoryDefaultRemovesEveryBankAndRestoresTheSetup) {
  writeFile(station.host("/opt/set/antenna_b2.txt"), "!Gen\n20m 14000000 14350000 1 2 0 1 1.0\n");
  writeFile(station.host("/opt/set/atu_ant1_b2.txt"), "");
  writeFile(station.host("/opt/set/antenna_b1.txt"), "!Gen\n20m 14000000 14350000 1 3 0 2 0.0\n");
  w.maxBank = 7;
  w.numBanco = 1;
  // Loads bank 1, whose table has antenna 3, so the default bank's antenna 1 can be told apart
  // from it afterwards.
  LoadAllBankTable(w, 1);
  ASSERT_EQ(w.antTab[0].antenna, 3);
  writeSetup(w);

  press(kMenuFactoryDefault, kParamConfirm);  // "No Default": nothing removed
  EXPECT_TRUE(std::filesystem::exists(station.host("/opt/set/antenna_b2.txt")));

  // Plus selects "Set Default". Only the confirm after it removes files.
  press(kMenuFactoryDefault, kParamPlus);
  press(kMenuFactoryDefault, kParamConfirm);
  for (const char* file : {"/opt/set/antenna_b2.txt", "/opt/set/atu_ant1_b2.txt", "/opt/set/antenna_b1.txt"})
    EXPECT_FALSE(std::filesystem::exists(station.host(file))) << file;
  EXPECT_EQ(w.maxBank, 3);  // the station's default
  EXPECT_NE(setupFile().find("MAXbank: 3\n"), std::string::npos);
  EXPECT_EQ(value(kMenuFactoryDefault), "No Default");
  // The bank in use is the default one now, not the removed table.
  EXPECT_EQ(w.antTab[0].antenna, 1);
  // The configuration index is reset to -1 along with the table.
  EXPECT_EQ(w.antCfgIdx, -1);
}

TEST_F(Menus, ActionEntriesActOnConfirmOnly) {
  // Power-off: the request goes straight to the front-panel micro.
  press(kMenuPowerOff, kParamConfirm);
  // Confirm without a step first leaves the entry off, so the power-off code is not sent.
  EXPECT_NE(w.tinyCmdCur, 0x85);
  press(kMenuPowerOff, kParamPlus);
  press(kMenuPowerOff, kParamConfirm);
  EXPECT_EQ(w.tinyCmdCur, 0x85);

  // Remote service: the support shell.
  const std::string commands = station.host("/sim/commands.log");
  press(kMenuRemoteService, kParamConfirm);
  // The shell is not started by a confirm alone either.
  EXPECT_EQ(readFile(commands).find("/opt/sshshell"), std::string::npos);
  press(kMenuRemoteService, kParamPlus);
  press(kMenuRemoteService, kParamConfirm);
  // The shell is started on its own thread. Joining it first makes sure its command is in the log
  // before the log is read.
  thrSupportShell.join();
  EXPECT_NE(readFile(commands).find("/opt/sshshell"), std::string::npos);

  // Filters: the table opens over the status picture and closes to the main picture.
  press(kMenuFilters, kParamPlus);
  press(kMenuFilters, kParamConfirm);
  // Overlay bit 0x04 opens the filter table, and the background becomes the status picture.
  EXPECT_EQ(w.overlayFlags & 0x04, 0x04);
  EXPECT_STREQ(w.bgImage, "statusB");
  press(kMenuFilters, kParamMinus);
  press(kMenuFilters, kParamConfirm);
  // Minus then confirm clears the bit again.
  EXPECT_EQ(w.overlayFlags & 0x04, 0);
}

// Loads three faces for the drawing checks: the regular face twice, at sizes 20 and 22, and the
// oblique face at size 24.
class MenuDrawing : public Menus {
 protected:
  void SetUp() override {
    Menus::SetUp();
    TTFLoad(kDejaVuSans, 20, 8);
    TTFLoad(kOblique, 24, 7);
    TTFLoad(kDejaVuSans, 22, 1);
  }
  // The framebuffer holds each pixel as blue, green, red, so the bytes are reversed to give red,
  // green, blue.
  std::array<uint8_t, 3> rgb(int x, int y) {
    const uint8_t* p = screen.at(x, y);
    return {p[2], p[1], p[0]};
  }
  // Whether any pixel of the rectangle has the colour.
  bool hasColour(int x0, int y0, int x1, int y1, std::array<uint8_t, 3> c) {
    // Both corners are inclusive.
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (rgb(x, y) == c) return true;
    return false;
  }
  using Rgb = std::array<uint8_t, 3>;
};

TEST_F(MenuDrawing, TheListBandsMoveDownWithTheStatusView) {
  w.screenIdx = kScreenMenuList;
  DrawParameters(w);
  // Without the status view, the list bands at x 795 are grey 40 at y 290 and grey 80 at y 320,
  // and y 370 is black.
  EXPECT_EQ(rgb(795, 290), (Rgb{40, 40, 40}));
  EXPECT_EQ(rgb(795, 320), (Rgb{80, 80, 80}));
  EXPECT_EQ(rgb(795, 370), (Rgb{0, 0, 0}));
  // The back buffer is cleared between draws, so pixels left by the first draw cannot satisfy the
  // next checks.
  std::fill(screen.back.begin(), screen.back.end(), 0);
  // Overlay bit 0x01 is the status view. The bands move down, leaving y 290 black and putting grey
  // 80 at y 370.
  w.overlayFlags = 0x01;
  DrawParameters(w);
  EXPECT_EQ(rgb(795, 290), (Rgb{0, 0, 0}));
  EXPECT_EQ(rgb(795, 370), (Rgb{80, 80, 80}));
  // A fatal error leaves the screen to its banner.
  std::fill(screen.back.begin(), screen.back.end(), 0);
  // With fatalError set, DrawParameters draws no band at y 370.
  w.fatalError = 1;
  DrawParameters(w);
  EXPECT_EQ(rgb(795, 370), (Rgb{0, 0, 0}));
}

TEST_F(MenuDrawing, TheEditedOctetIsWhiteAndTheRestOrange) {
  // All four octets are set to 8, so each one draws the same width and only its colour tells the
  // cursor's octet from the rest.
  for (int i = 0; i < 4; ++i) IP_v[i] = 8;
  w.menuSel = kMenuIp;
  CntIP = 0;
  DrawParameters(w);
  // Right-aligned at 790: the octets after the cursor at the right, the cursor's octet left of them.
  EXPECT_TRUE(hasColour(700, 315, 790, 340, Rgb{250, 150, 0}));
  EXPECT_TRUE(hasColour(600, 315, 760, 340, Rgb{250, 250, 250}));
}

TEST_F(MenuDrawing, TheAntennaTableMarksTheSelectedCellInRed) {
  // Sets up the antenna table before the antenna edit screen is drawn.
  InitTabAntenna(w, true);
  w.screenIdx = kScreenAntennaEdit;
  w.overlayFlags = 0x02;
  w.antRowSel = 2;
  w.antColSel = 3;  // the antenna column, x 470
  DrawParameters(w);
  // Rows start at baseline 130 and are 22 px apart, so row 2 sits at 174.
  const int y = 130 + 22 * 2;
  EXPECT_TRUE(hasColour(470, y - 20, 500, y + 2, Rgb{255, 0, 0}));
  // Only the selected cell is red. The other cells of the same row are not.
  EXPECT_FALSE(hasColour(170, y - 20, 240, y + 2, Rgb{255, 0, 0}));
  EXPECT_TRUE(hasColour(50, y - 16, 70, y + 2, Rgb{250, 150, 0}));  // the selected row is orange
}

TEST_F(MenuDrawing, TheFilterTableAndTheFirmwareNotice) {
  w.screenIdx = kScreenFilters;
  w.overlayFlags = 0x04;
  w.filterSel = 1;
  DrawParameters(w);
  // Filter row 1, at baseline 152, is the selected one and is orange. Row 0, at 130, is white.
  EXPECT_TRUE(hasColour(50, 130 + 22 - 16, 70, 130 + 22 + 2, Rgb{250, 150, 0}));
  EXPECT_TRUE(hasColour(50, 130 - 16, 70, 130 + 2, Rgb{255, 255, 255}));
  // While the micro is held in reset only the notice is drawn.
  std::fill(screen.back.begin(), screen.back.end(), 0);
  // fwUpdateFlags 0x04 marks the micro as held in reset.
  w.fwUpdateFlags = 0x04;
  DrawParameters(w);
  // The table rows are gone, and the white notice text is drawn near the bottom of the screen.
  EXPECT_FALSE(hasColour(50, 100, 70, 140, Rgb{255, 255, 255}));
  EXPECT_TRUE(hasColour(10, 380, 400, 405, Rgb{250, 250, 250}));
}

}  // namespace
}  // namespace varno::test
