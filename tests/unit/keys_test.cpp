// Key dispatch: what every push-button does on every screen (the navigation
// between screens, the station state it changes, the commands it queues), and
// the remote panel commands.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/command_ring.h"
#include "link/errors.h"
#include "platform/shell.h"
#include "station/workers.h"
#include "station/works.h"
#include "tables/banks.h"
#include "tests/support/bank_fixture.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"
#include "ui/keys.h"
#include "ui/screens.h"

namespace varno::test {
namespace {

// The held mask for a plain press: no bit set, so DecodeTasto treats the button as short.
constexpr int kShort = 0;
// Bit button-1 marks a button as held: button 1 gives 1, button 6 gives 1 << 5 = 32.
int heldMask(int button) { return 1 << (button - 1); }

// Every test starts from bank 1 of three, on whatever screen the tests set, with key commands read
// back and drained through queued().
class Keys : public BankStation {
 protected:
  // The cases below rely on these values: with menuCount 30 the menu list wraps between 0 and 29,
  // with maxBank 3 the bank selections wrap after 2, and modeWorkIdx 1 is what a copy over another
  // bank leaves alone.
  void SetUp() override {
    BankStation::SetUp();
    // Drawing done by the key handlers goes to the fixture's own screen, which lives as long as
    // the test.
    w.fb = &screen.fb;
    w.maxBank = 3;
    w.numBanco = 1;
    w.menuCount = 30;
    w.meterPage = 1;
    w.bypassState = 0;
    w.errorsMasked = 0;
    // Loads the default antenna table for the current bank before any key is pressed.
    InitTabAntenna(w, true);
    w.modeWorkIdx = 1;
  }

  MemoryScreen screen;
};

// Each case resets the overlay, manual-tune and tune-phase state, then applies its own change, so
// a case depends only on its starting screen. For example, button 6 on the menu editor returns to
// the menu list, but with overlay 0x02 it goes to the antenna screen and with 0x04 to the filters.
TEST_F(Keys, NavigationBetweenScreens) {
  struct Case {
    int from;
    int button;
    int held;
    // Changes the works after the reset and before the key, to select a variant of the same screen
    // and button.
    std::function<void(Works&)> before;
    int to;
  };
  const auto none = [](Works&) {};
  const Case cases[] = {
      {kScreenMain, 5, kShort, none, kScreenMenuList},
      {kScreenMenuList, 6, kShort, none, kScreenMenuEdit},
      {kScreenMenuEdit, 6, kShort, none, kScreenMenuList},
      {kScreenMenuEdit, 6, kShort, [](Works& w) { w.overlayFlags = 0x02; }, kScreenAntenna},
      {kScreenMenuEdit, 6, kShort, [](Works& w) { w.overlayFlags = 0x04; }, kScreenFilters},
      {kScreenMenuList, 1, kShort, none, kScreenMain},
      {kScreenMain, 4, kShort, none, kScreenTuner},
      {kScreenTuner, 6, kShort, none, kScreenManualTune},
      {kScreenTuner, 6, kShort, [](Works& w) { w.manualTune = 1; }, kScreenTuner},
      {kScreenManualTune, 1, kShort, none, kScreenSaveTune},
      {kScreenSaveTune, 6, kShort, none, kScreenTuner},
      {kScreenSaveTune, 1, kShort, none, kScreenMain},
      {kScreenTuner, 1, kShort, none, kScreenMain},
      {kScreenTuner, 1, kShort, [](Works& w) { w.tunePhase = 1; }, kScreenTuner},
      {kScreenMain, 1, heldMask(1), none, kScreenAntenna},
      {kScreenAntenna, 6, kShort, none, kScreenAntennaEdit},
      {kScreenAntennaEdit, 1, kShort, none, kScreenAntenna},
      {kScreenAntenna, 5, kShort, none, kScreenBankUtil},
      {kScreenBankUtil, 2, kShort, none, kScreenCopyBank},
      {kScreenBankUtil, 3, kShort, none, kScreenResetBank},
      {kScreenBankUtil, 1, kShort, none, kScreenAntenna},
      {kScreenCopyBank, 1, kShort, none, kScreenAntenna},
      {kScreenResetBank, 1, kShort, none, kScreenAntenna},
      {kScreenCopyBank, 6, kShort, none, kScreenAntenna},
      {kScreenResetBank, 6, kShort, none, kScreenAntenna},
      {kScreenAntenna, 1, kShort, none, kScreenMain},
      {kScreenMain, 6, heldMask(6), none, kScreenStatus},
      {kScreenStatus, 1, kShort, none, kScreenMain},
      {kScreenFilters, 1, kShort, [](Works& w) { w.overlayFlags = 0x04; }, kScreenMain},
      {kScreenFilters, 1, kShort, none, kScreenFilters},
  };
  // Cases run in order on one works; only the fields reset here and the screen are set per case.
  for (const Case& c : cases) {
    w.screenIdx = c.from;
    w.overlayFlags = 0;
    w.manualTune = 0;
    w.tunePhase = 0;
    c.before(w);
    // Navigation keys always return 0; 1 is kept for keys that repeat while held.
    EXPECT_EQ(DecodeTasto(w, c.button, c.held), 0);
    EXPECT_EQ(w.screenIdx, c.to) << "screen " << c.from << " button " << c.button << (c.held ? " held" : "");
  }
}

// A held button 1 on the main screen opens the antenna menu picture (overlay 0x02, background
// "statusB"), a held 6 the status picture (0x01, "status").
TEST_F(Keys, MenusOpenedFromTheMainScreenSetTheirOverlay) {
  DecodeTasto(w, 1, heldMask(1));
  EXPECT_EQ(w.overlayFlags, 0x02);
  EXPECT_STREQ(w.bgImage, "statusB");
  // The held key moved to the antenna screen; returning to main tests the close on that screen.
  w.screenIdx = kScreenMain;
  DecodeTasto(w, 1, kShort);  // the antenna menu picture is closed, the bank stays
  EXPECT_EQ(w.overlayFlags, 0);
  // A short button 1 on the main screen otherwise advances the bank; here it only closes the
  // overlay.
  EXPECT_EQ(w.numBanco, 1);
  DecodeTasto(w, 6, heldMask(6));
  EXPECT_EQ(w.overlayFlags, 0x01);
  EXPECT_STREQ(w.bgImage, "status");
}

// With the saver on, every button 1 to 6 clears the saver and any overlay and does nothing else:
// no screen change and no queued command.
TEST_F(Keys, AScreenSaverKeyOnlyWakesTheScreen) {
  for (int button = 1; button <= 6; ++button) {
    w.saverOn = 1;
    w.screenIdx = kScreenMain;
    w.overlayFlags = 0x01;
    EXPECT_EQ(DecodeTasto(w, button, kShort), 0);
    EXPECT_EQ(w.saverOn, 0);
    EXPECT_EQ(w.overlayFlags, 0);
    EXPECT_EQ(w.screenIdx, kScreenMain);
    EXPECT_TRUE(queued().empty()) << button;
  }
}

// Buttons 1 to 5 only; button 6 on the main screen steps the meter page instead.
TEST_F(Keys, WithTheStatusViewOpenTheFirstPressOnlyClosesIt) {
  for (int button = 1; button <= 5; ++button) {
    w.screenIdx = kScreenMain;
    w.overlayFlags = 0x01;
    const int bank = w.numBanco, antenna = w.numAntenna, att = w.attLabel;
    DecodeTasto(w, button, kShort);
    EXPECT_EQ(w.overlayFlags, 0) << button;
    EXPECT_EQ(w.screenIdx, kScreenMain) << button;
    EXPECT_EQ(w.numBanco, bank);
    EXPECT_EQ(w.numAntenna, antenna);
    EXPECT_EQ(w.attLabel, att);
    EXPECT_TRUE(queued().empty()) << button;
  }
}

// Buttons 3 and 2 step tuneL up and down, 5 and 4 step tuneC, within 0 to 511. A held key returns
// 1 so the press repeats; a short one returns 0. Command 11 is queued only when the value moved:
// 511 held on button 3 stays 511 and queues nothing.
TEST_F(Keys, ManualTuneStepsRepeatWhileHeldAndStopAtTheRangeEnds) {
  struct Case {
    int button;
    // Points into the works, so one table covers both the inductor and capacitor values.
    std::atomic<int>* value;
    int start;
    int held;
    int expectValue;
    int expectResult;
    std::vector<int> expectCmds;
  };
  const Case cases[] = {
      {3, &w.tuneL, 100, heldMask(3), 101, 1, {11}}, {3, &w.tuneL, 511, heldMask(3), 511, 1, {}},
      {3, &w.tuneL, 100, kShort, 101, 0, {11}},      {2, &w.tuneL, 0, heldMask(2), 0, 1, {}},
      {2, &w.tuneL, 7, kShort, 6, 0, {11}},          {5, &w.tuneC, 511, heldMask(5), 511, 1, {}},
      {5, &w.tuneC, 510, heldMask(5), 511, 1, {11}}, {4, &w.tuneC, 1, kShort, 0, 0, {11}},
      {4, &w.tuneC, 0, heldMask(4), 0, 1, {}},
  };
  for (const Case& c : cases) {
    w.screenIdx = kScreenManualTune;
    *c.value = c.start;
    EXPECT_EQ(DecodeTasto(w, c.button, c.held), c.expectResult) << c.button << " from " << c.start;
    EXPECT_EQ(c.value->load(), c.expectValue) << c.button << " from " << c.start;
    EXPECT_EQ(queued(), c.expectCmds) << c.button << " from " << c.start;
    // The handler takes a lock around the tune value; after each press it must be released.
    EXPECT_EQ(w.tuneValSem, 0) << "the tune-value lock is given back";
  }
}

// The label steps 0, 1, 2, 3, 4 and back to 0, queuing 14, or 20 on the step to 4. While
// transmitting (stStatus2 bit 0) 3 wraps to 0, skipping 4. In bypass, command 19 follows 14.
TEST_F(Keys, AttenuatorKeyCyclesAndSkipsStandByWhileTransmitting) {
  struct Case {
    uint8_t label;
    bool transmitting;
    uint8_t bypass;
    uint8_t expectLabel;
    std::vector<int> expectCmds;
  };
  const Case cases[] = {
      {0, false, 0, 1, {14}}, {3, false, 0, 4, {20}},    {4, false, 1, 0, {14, 19}},
      {3, true, 0, 0, {14}},  {2, false, 1, 3, {14, 19}}, {4, false, 0, 0, {14}},
  };
  for (const Case& c : cases) {
    w.screenIdx = kScreenMain;
    w.attLabel = c.label;
    w.stStatus2 = c.transmitting ? 0x01 : 0;
    w.bypassState = c.bypass;
    DecodeTasto(w, 2, kShort);
    EXPECT_EQ(w.attLabel, c.expectLabel) << int(c.label);
    // Only labels 0 to 3 are mirrored into the attenuator; label 4 leaves it unchecked.
    if (c.expectLabel < 4) {
      EXPECT_EQ(w.attenuator, c.expectLabel);
    }
    EXPECT_EQ(queued(), c.expectCmds) << int(c.label);
  }
  // Held, the key does nothing.
  w.attLabel = 1;
  DecodeTasto(w, 2, heldMask(2));
  EXPECT_EQ(w.attLabel, 1);
}

// Transmitting in bypass with label 4, the key raises error 17 and leaves label and queue
// untouched; bank 1's antenna file is removed first.
TEST_F(Keys, AttenuatorKeyWhileTransmittingInBypassRaisesError17AndQueuesNothing) {
  w.screenIdx = kScreenMain;
  w.stStatus2 = 0x01;
  w.bypassState = 1;
  w.attLabel = 4;
  std::remove(station.host(antennaFilePath(1)).c_str());
  DecodeTasto(w, 2, kShort);
  EXPECT_TRUE(ExistError(w, 17));
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(w.attLabel, 4);
}

// Each case sets a selection at one end and presses the key that moves past it. resetBank runs 0
// to 3, one past the last bank (see ResetDeletesOneBankOrAll), and meterPage wraps from 5 back to
// 1, not 0.
TEST_F(Keys, SelectionsWrapAtTheirEnds) {
  struct Case {
    int screen;
    int button;
    std::atomic<int>* field;
    int start;
    int expect;
  };
  const Case cases[] = {
      {kScreenMenuList, 3, &w.menuSel, 0, 29},   {kScreenMenuList, 4, &w.menuSel, 29, 0},
      {kScreenSaveTune, 2, &w.saveBank, 2, 0},   {kScreenSaveTune, 3, &w.saveAnt, 2, 0},
      {kScreenCopyBank, 2, &w.copyFrom, 2, 0},   {kScreenCopyBank, 3, &w.copyTo, 2, 0},
      {kScreenResetBank, 2, &w.resetBank, 2, 3}, {kScreenResetBank, 2, &w.resetBank, 3, 0},
      {kScreenAntennaEdit, 2, &w.antColSel, 0, 4}, {kScreenAntennaEdit, 3, &w.antColSel, 4, 0},
      {kScreenAntenna, 3, &w.antRowSel, 0, 10},  {kScreenAntenna, 4, &w.antRowSel, 10, 0},
      {kScreenFilters, 2, &w.filterSel, 0, 7},   {kScreenFilters, 3, &w.filterSel, 7, 0},
      {kScreenMain, 3, &w.numAntenna, 2, 0},     {kScreenMain, 6, &w.meterPage, 5, 1},
  };
  for (const Case& c : cases) {
    w.screenIdx = c.screen;
    *c.field = c.start;
    DecodeTasto(w, c.button, kShort);
    EXPECT_EQ(c.field->load(), c.expect) << "screen " << c.screen << " button " << c.button;
  }
}

// Starting from bank 1 on the main screen, button 1 advances to bank 2 and clears antCfgIdx.
TEST_F(Keys, MainScreenBankAndAntennaKeys) {
  DecodeTasto(w, 1, kShort);
  EXPECT_EQ(w.numBanco, 2);
  EXPECT_EQ(w.antCfgIdx, -1);
  // Drains the commands of the bank key so the next check sees only the antenna key's.
  queued();
  w.freq = 14100000;
  w.numAntenna = 0;
  DecodeTasto(w, 3, kShort);
  EXPECT_EQ(w.numAntenna, 1);
  EXPECT_EQ(queued().front(), 7);
  // numAntenna 1 is stored as 2 in row 5, the row of the new bank that covers 14.1 MHz.
  EXPECT_EQ(w.antTab[5].antenna, 2) << "the antenna is stored in the bank's row of the frequency";
}

// Button 4 toggles tuner bypass, queuing 39 when switched on. A held 6 queues a fixed sequence
// without leaving the screen; with modeWorkIdx 0 command 9 is left out. A short 6 queues 10 and
// opens manual tuning.
TEST_F(Keys, TunerScreenKeys) {
  w.screenIdx = kScreenTuner;
  w.tuneBypass = 0;
  DecodeTasto(w, 4, kShort);
  EXPECT_EQ(w.tuneBypass, 1);
  EXPECT_EQ(queued(), std::vector<int>{39});
  DecodeTasto(w, 4, kShort);
  EXPECT_EQ(w.tuneBypass, 0);

  // Drains the queue so the following comparison holds only the held key's commands.
  queued();
  w.modeWorkIdx = 1;
  DecodeTasto(w, 6, heldMask(6));
  EXPECT_EQ(queued(), (std::vector<int>{17, 13, 9, 22, 19, 21, 7, 14}));
  w.modeWorkIdx = 0;
  DecodeTasto(w, 6, heldMask(6));
  EXPECT_EQ(queued(), (std::vector<int>{17, 13, 22, 19, 21, 7, 14}));
  EXPECT_EQ(w.screenIdx, kScreenTuner);

  DecodeTasto(w, 6, kShort);
  EXPECT_EQ(queued(), std::vector<int>{10});
  EXPECT_EQ(w.screenIdx, kScreenManualTune);
  EXPECT_EQ(w.manualTune, 1);
}

// Saving on the save screen stores the present setting in the chosen bank and
// antenna, unless the tuner is bypassed: then nothing is stored (no file is
// written) and the menu is told to say so (keyFlags bit 1). Either way the
// current bank stays the one in memory and the tuner screen comes back.
TEST_F(Keys, SavingATuneInBypassStoresNothing) {
  struct Case {
    const char* what;
    uint32_t network;
    bool stored;
  } const cases[] = {{"bypass", kTuneBypassBit, false}, {"side B", kTuneSideBBit, true}};
  const std::string file = station.host(atuFileName(2, 1));
  // The slot the tune table uses for 14.07 MHz; the stored line begins with it.
  const int slot = AtuIdxSearch(14070000, nullptr, nullptr, nullptr, nullptr);
  w.freq = 14070000;
  for (const Case& c : cases) {
    w.screenIdx = kScreenSaveTune;
    w.saveBank = 2;
    w.saveAnt = 1;
    w.keyFlags = 0;
    w.tuneVal = c.network | inductorBits(40) | capacitorBits(100);
    // Button 6 on the save screen stores into bank saveBank, antenna saveAnt.
    DecodeTasto(w, 6, kShort);
    EXPECT_EQ(w.screenIdx, kScreenTuner) << c.what;
    EXPECT_EQ(w.keyFlags & 0x02, c.stored ? 0 : 0x02) << c.what;
    EXPECT_EQ(readFile(file), c.stored ? std::to_string(slot) + " 14070000 1 1 40 100\n" : "") << c.what;
    // The live tables still hold bank 1, so a tune saved into bank 2 must not show up there.
    EXPECT_FALSE(LoadTuneValFromTabRam(w, slot, 1).valid) << c.what << ": bank 1 is the one in memory";
  }
}

// With AN reported active, button 6 on manual tuning starts a test transmission: anFlags becomes
// 0x13, anValue is cleared, 21 is queued and the caption turns to "StopTX". A second press leaves
// only bit 0x01 and restores "StartTX".
TEST_F(Keys, TestTransmissionToggles) {
  w.screenIdx = kScreenManualTune;
  w.stStatus1 = 0x01;  // AN reported active
  w.anValue = 7;
  DecodeTasto(w, 6, kShort);
  EXPECT_EQ(w.anFlags, 0x13);
  EXPECT_EQ(w.anValue, 0);
  EXPECT_EQ(queued(), std::vector<int>{21});
  EXPECT_STREQ(Novamenu[kScreenManualTune].caption[5][0], "StopTX");
  DecodeTasto(w, 6, kShort);
  EXPECT_EQ(w.anFlags, 0x01);
  EXPECT_STREQ(Novamenu[kScreenManualTune].caption[5][0], "StartTX");
}

// Button 4 raises the attenuator of the selected row, 6 writes bank 2's antenna file, and 1
// reloads the saved table, dropping the second raise from 2 back to 1.
TEST_F(Keys, AntennaTableEditsAreSavedOrDropped) {
  w.numBanco = 2;
  w.screenIdx = kScreenAntennaEdit;
  w.antRowSel = 3;
  w.antColSel = 1;
  DecodeTasto(w, 4, kShort);  // attenuator of row 3 up
  EXPECT_EQ(w.antTab[3].att, 1);
  DecodeTasto(w, 6, kShort);
  EXPECT_NE(readFile(station.host(antennaFilePath(2))).find("40m 7000000 7300000 0 1 1 1 0.0"), std::string::npos);
  DecodeTasto(w, 4, kShort);
  EXPECT_EQ(w.antTab[3].att, 2);
  DecodeTasto(w, 1, kShort);  // back: the edit is dropped
  EXPECT_EQ(w.antTab[3].att, 1);
}

// Stands in front of the simulator's shell and, at each settings write
// (its read-write remount), records what the supervisor or an automatic tune
// would find in the live tables at that moment.
class LiveTablesAtEachWrite : public plat::Shell {
 public:
  // inner_ is read from plat::shell() before setShell replaces it, so commands keep reaching the
  // simulator's shell.
  LiveTablesAtEachWrite(Works& w, int slot, int antenna) : w_(w), inner_(plat::shell()), slot_(slot), antenna_(antenna) {
    plat::setShell(this);
  }
  // Puts the wrapped shell back so later tests do not call into a destroyed object.
  ~LiveTablesAtEachWrite() override { plat::setShell(&inner_); }
  int run(const std::string& command, plat::ShellLimit limit) override {
    // rfind from position 0 matches only a command that starts with the remount text.
    if (command.rfind("mount -o remount defaults,rw", 0) == 0)
      seen.push_back({antennaTable(w_).count, LoadTuneValFromTabRam(w_, slot_, antenna_).valid});
    // Every command, remount or not, still runs in the wrapped shell.
    return inner_.run(command, limit);
  }
  bool readLines(const std::string& command, std::vector<std::string>& lines, plat::ShellLimit limit) override {
    return inner_.readLines(command, lines, limit);
  }
  void endAll() override { inner_.endAll(); }

  struct Seen {
    int antennaRows;
    // Whether the live tune table holds a valid tune for the watched slot and antenna.
    int tuneValid;
  };
  std::vector<Seen> seen;

 private:
  Works& w_;
  plat::Shell& inner_;
  int slot_;
  int antenna_;
};

// Copying a bank and storing a tune in another bank go through the files: at
// no moment do the live tables (the current bank 1: eleven default rows, no
// tunes) hold the other bank's rows or tunes. A copy over the current bank is
// what the station then works with.
TEST_F(Keys, CopyAndStoreNeverLoadAnotherBank) {
  // Bank 2's files are written directly: one antenna row and one tune for 14.07 MHz, L 30 and C
  // 40, to tell them apart from bank 1's defaults.
  const int slot = AtuIdxSearch(14070000, nullptr, nullptr, nullptr, nullptr);
  writeFile(station.host(antennaFilePath(2)), "!817\n20m 14000000 14350000 1 3 0 2 0.0\n");
  writeFile(station.host(atuFileName(2, 1)), std::to_string(slot) + " 14070000 1 2 30 40\n");
  // Watches slot and antenna 1 from here to the end of the test.
  LiveTablesAtEachWrite writes(w, slot, 1);
  w.screenIdx = kScreenCopyBank;
  w.copyFrom = 2;
  // Copies bank 2 into bank 0, neither of which is the current bank.
  w.copyTo = 0;
  DecodeTasto(w, 6, kShort);
  EXPECT_EQ(readFile(station.host(antennaFilePath(0))), "!817\n20m 14000000 14350000 1 3 0 2 0.0\n");
  EXPECT_EQ(readFile(station.host(atuFileName(0, 1))), std::to_string(slot) + " 14070000 1 2 30 40\n");

  w.screenIdx = kScreenSaveTune;
  w.saveBank = 2;
  w.saveAnt = 1;
  w.freq = 7100000;
  w.tuneVal = kTuneSideBBit | inductorBits(5) | capacitorBits(6);
  DecodeTasto(w, 6, kShort);
  EXPECT_NE(readFile(station.host(atuFileName(2, 1))).find(" 7100000 1 1 5 6\n"), std::string::npos);

  // Three tune files and the antenna file copied, one tune file stored.
  ASSERT_EQ(writes.seen.size(), 5u);  // three tune files and the antenna file copied, one tune file stored
  for (const auto& at : writes.seen) {
    EXPECT_EQ(at.antennaRows, kAntennaRows);
    EXPECT_EQ(at.tuneValid, 0);
  }
  // Neither copying to bank 0 nor storing into bank 2 changed the live tables or the working mode.
  EXPECT_EQ(w.antRows, kAntennaRows);
  EXPECT_EQ(w.modeWorkIdx, 1);

  // copyFrom is still 2; now the copy targets bank 1, the one in memory.
  w.screenIdx = kScreenCopyBank;
  w.copyTo = 1;
  DecodeTasto(w, 6, kShort);
  // After copying over the current bank, the live tables hold bank 2's single row and its tune (L
  // 30), and modeWorkIdx becomes 2.
  EXPECT_EQ(w.antRows, 1);
  EXPECT_EQ(w.modeWorkIdx, 2);
  EXPECT_EQ(LoadTuneValFromTabRam(w, slot, 1).L, 30);
}

// resetBank below maxBank deletes that bank's antenna file alone; resetBank equal to maxBank
// deletes every bank's and clears antCfgIdx.
TEST_F(Keys, ResetDeletesOneBankOrAll) {
  for (int bank : {0, 1, 2}) writeFile(station.host(antennaFilePath(bank)), "!Gen\n");
  w.screenIdx = kScreenResetBank;
  w.resetBank = 2;
  DecodeTasto(w, 6, kShort);
  EXPECT_FALSE(std::filesystem::exists(station.host(antennaFilePath(2))));
  EXPECT_TRUE(std::filesystem::exists(station.host(antennaFilePath(1))));
  w.screenIdx = kScreenResetBank;
  w.resetBank = w.maxBank.load();
  DecodeTasto(w, 6, kShort);
  for (int bank : {0, 1}) EXPECT_FALSE(std::filesystem::exists(station.host(antennaFilePath(bank))));
  EXPECT_EQ(w.antCfgIdx, -1);
}

// TAVOFD sets divide from its leading digits ("12x" gives 12) and keeps it when none follow.
// TAVOFT01 and 02 turn FFT data on and raise a divide below 2 to 2; 01 clears Enable1600, 02 sets
// it, and 00 turns FFT data off, leaving Enable1600 and divide. TAVOTU2 and unknown text change
// none of them.
TEST_F(Keys, RemotePanelCommands) {
  struct Case {
    const char* text;
    int divideBefore;
    char flagsBefore;  // EnableFFTData and Enable1600 before the command
    int expectDivide;
    char expectFftData;
    char expect1600;
  };
  const Case cases[] = {
      {"TAVOFD5", 0, '0', 5, '0', '0'},  {"TAVOFD12x", 3, '1', 12, '1', '1'}, {"TAVOFDxyz", 3, '0', 3, '0', '0'},
      {"TAVOFD", 3, '0', 3, '0', '0'},   {"TAVOFT01", 0, '0', 2, '1', '0'},   {"TAVOFT02", 1, '0', 2, '1', '1'},
      {"TAVOFT01", 4, '1', 4, '1', '0'}, {"TAVOFT00", 4, '1', 4, '0', '1'},   {"TAVOTU2", 3, '1', 3, '1', '1'},
      {"GARBAGE", 3, '1', 3, '1', '1'},
  };
  for (const Case& c : cases) {
    w.setup->EnableFFTData = c.flagsBefore;
    w.setup->Enable1600 = c.flagsBefore;
    w.divide = c.divideBefore;
    std::snprintf(w.remoteCmd, sizeof w.remoteCmd, "%s", c.text);
    dispStat(w);
    EXPECT_EQ(w.divide, c.expectDivide) << c.text;
    EXPECT_EQ(w.setup->EnableFFTData.load(), c.expectFftData) << c.text;
    EXPECT_EQ(w.setup->Enable1600.load(), c.expect1600) << c.text;
  }
  // Both commands advance the bank by one, wrapping at maxBank.
  for (const char* bank : {"TAVOBANK", "TAVOPA1"}) {
    const int before = w.numBanco;
    std::snprintf(w.remoteCmd, sizeof w.remoteCmd, "%s", bank);
    dispStat(w);
    EXPECT_EQ(w.numBanco, (before + 1) % w.maxBank) << bank;
  }
  // With the buffer full of 'T' and no terminator, dispStat must still return; no result is
  // checked.
  std::memset(w.remoteCmd, 'T', sizeof w.remoteCmd);  // no terminator
  dispStat(w);
}

}  // namespace
}  // namespace varno::test
