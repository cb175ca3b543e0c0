// The error list.
#include <gtest/gtest.h>

#include <vector>

#include "link/command_ring.h"
#include "link/errors.h"
#include "tests/support/test_support.h"
#include "ui/error_strip.h"

namespace varno::test {
namespace {

std::vector<int> listed(const Works& w) {
  std::vector<int> codes;
  for (int i = 0; i < w.errCount; ++i) codes.push_back(w.errList[i]);
  return codes;
}

class ErrorList : public ::testing::Test {
 protected:
  ErrorList() { w.errorsMasked = 0; }
  SimStation station;
  Works& w = station.works();
};

TEST_F(ErrorList, NothingIsRecordedWhileMasked) {
  w.errorsMasked = 1;
  AddErrore(w, 1);
  EXPECT_EQ(w.errCount, 0);
  EXPECT_EQ(ExistAnError(w), -1);
}

TEST_F(ErrorList, CodesAreUniqueInOrderOfArrival) {
  for (int code : {4, 1, 4, 16, 1}) AddErrore(w, code);
  EXPECT_EQ(listed(w), (std::vector<int>{4, 1, 16}));
  EXPECT_TRUE(ExistError(w, 16));
  EXPECT_EQ(ExistAnError(w), 4);
  DeleteErrore(w, 1);
  EXPECT_EQ(listed(w), (std::vector<int>{4, 16}));
  EXPECT_EQ(w.errList[2], 0);  // the freed slot
  DeleteErrore(w, 9);          // not listed: nothing changes
  EXPECT_EQ(listed(w), (std::vector<int>{4, 16}));
}

TEST_F(ErrorList, ProtectionsAndWarningsSetTheirFlags) {
  AddErrore(w, 0);  // flags 2: protection
  EXPECT_EQ(w.errFlags, 0x01);
  AddErrore(w, 4);  // flags 4: temporary warning
  EXPECT_EQ(w.errFlags, 0x05);
}

TEST_F(ErrorList, EveryCodeFitsAndTheExtIoPortErrorStays) {
  for (int code = -1; code <= kErrorCodes; ++code) AddErrore(w, code);  // out-of-range codes are ignored
  EXPECT_EQ(w.errCount, kErrorCodes);
  for (int code = 0; code < kErrorCodes; ++code) DeleteErrore(w, code);
  EXPECT_EQ(listed(w), std::vector<int>{25});
}

TEST_F(ErrorList, TableHoldsTheTexts) {
  fillErrorTable(w);
  EXPECT_STREQ(w.errTab[4].line1, "Comm");
  EXPECT_STREQ(w.errTab[4].line2, "warn ");
  EXPECT_EQ(w.errTab[19].flags, 6);
  EXPECT_STREQ(w.errTab[25].line2, "/dev/ttyUSB1");  // the EXT IO port
  EXPECT_STREQ(w.errTab[26].line2, "Soket Close");
}

TEST_F(ErrorList, VerifyErrorIgnoresOnlyTheTemperatureEntries) {
  for (int code : {2, 22, 23, 24}) AddErrore(w, code);
  EXPECT_FALSE(VerifyError(w));
  AddErrore(w, 0);  // the latched end of an alarm is an error the key clears
  EXPECT_TRUE(VerifyError(w));
}

TEST_F(ErrorList, ProtectionResetQueuesItsCommandsInOrder) {
  struct Case {
    uint8_t prot, status2, bypass;
    std::vector<int> commands;
  };
  const Case cases[] = {
      {0x01, 0x00, 1, {13, 17, 20, 14}},  // protection: clear, mode off, "AB1;", attenuator
      {0x00, 0x02, 0, {13, 17, 19, 14}},  // high SWR, amplifier in line: "AB0;"
      {0x00, 0x00, 0, {17, 19, 14}},      // nothing tripped on the micro: no clear
  };
  for (const Case& c : cases) {
    cmdRingClear(w);
    w.stProt = c.prot;
    w.stStatus2 = c.status2;
    w.bypassState = c.bypass;
    ResetBiasCmd(w);
    EXPECT_EQ(drainCommandRing(w), c.commands) << int(c.prot) << " " << int(c.status2);
  }
}

TEST_F(ErrorList, ResetKeyWithAProtectionDrainsTheResetCommands) {
  cmdRingClear(w);
  w.stStatus2 = 0x02;
  w.bypassState = 0;
  AddErrore(w, 1);  // HI SWR: a protection
  ASSERT_EQ(GPIO_Errori(w), 1);
  EXPECT_EQ(w.cmdRingDrain, 1);
  EXPECT_EQ(w.errResetPhase, 1);
  EXPECT_EQ(drainCommandRing(w), (std::vector<int>{13, 17, 19, 14}));
  // The link sent them all (phase 2); the next status reply ends the reset.
  AddErrore(w, 25);
  AddErrore(w, 12);
  GestErroreSerial(w);
  EXPECT_EQ(listed(w), std::vector<int>{25});  // only the EXT IO port error survives
}

TEST_F(ErrorList, ResetKeyCases) {
  struct Case {
    const char* name;
    std::vector<int> codes;
    uint8_t flags;
    int handled;
    std::vector<int> left;
  };
  const Case cases[] = {
      {"nothing listed", {}, 0, 0, {}},
      {"temperature alarm first", {2, 9}, 0, 0, {2, 9}},
      {"warning first", {9, 2}, 0, 1, {}},
      {"temporary warnings", {4, 17, 9}, 0x04, 1, {9}},
  };
  for (const Case& c : cases) {
    DeleteErrore(w, 25);
    for (int code = 0; code < kErrorCodes; ++code) DeleteErrore(w, code);
    for (int code : c.codes) AddErrore(w, code);
    w.errFlags = c.flags;
    cmdRingClear(w);
    EXPECT_EQ(GPIO_Errori(w), c.handled) << c.name;
    EXPECT_EQ(listed(w), c.left) << c.name;
  }
}

TEST_F(ErrorList, MicroResetEntryResendsTheStartUpList) {
  cmdRingClear(w);
  AddErrore(w, 16);
  w.errFlags = 0x04;
  GestErrore(w);
  EXPECT_FALSE(ExistError(w, 16));
  const std::vector<int> cmds = drainCommandRing(w);
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.front(), 0);  // "VSM;" opens the start-up list
}

TEST_F(ErrorList, ClearingTheDisplayDropsTheTuneResults) {
  for (int code : {12, 1, 13, 14}) AddErrore(w, code);
  ClearDisplayError(w);
  EXPECT_EQ(listed(w), std::vector<int>{1});
  EXPECT_EQ(w.errFlags & 0x02, 0x02);
}

TEST(ErrorStrip, SlotsOfTheListPositions) {
  struct Case {
    int count;
    std::vector<int> slots;  // slot of positions 0, 1, ... (-1 not shown)
  };
  const Case cases[] = {
      {1, {5}},
      {6, {5, 4, 3, 2, 1, 0}},
      {7, {-1, 5, 4, 3, 2, 1, 0}},  // the oldest drops out, the newest at the left
      {9, {-1, -1, -1, 5, 4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases)
    for (int p = 0; p < c.count; ++p) EXPECT_EQ(errorStripSlot(p, c.count), c.slots[p]) << c.count << "/" << p;
}

}  // namespace
}  // namespace varno::test
