// PA temperatures: the thermistor conversion, the warning/alarm supervision,
// the fan table and the temperature log.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "link/fan.h"
#include "station/works.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

TEST(CalcolaTemp, ConvertsCountsAndClampsToTheShownRange) {
  struct Case {
    int count;
    float celsius;
  };
  const Case cases[] = {
      {2048, 25.0f},  // R = 10.005 kOhm
      {0, 80.0f},     // R = 0: hotter than the table
      {4095, -10.0f}, // open sensor: -40 clamped
      {4094, -10.0f}, // colder than -10
      {3000, 3.57f},  // R = 27.40 kOhm, between 0 and 5 degrees
      {600, 71.21f},  // R = 1.717 kOhm, between 70 and 75 degrees
      {-5, 80.0f},    // impossible counts: never NaN, never outside the range
      {5000, 80.0f},
      {70000, 80.0f},
  };
  for (const Case& c : cases) {
    const float t = CalcolaTemp(c.count);
    EXPECT_FALSE(std::isnan(t)) << c.count;
    EXPECT_NEAR(t, c.celsius, 0.05f) << "count " << c.count;
  }
}

class Supervision : public ::testing::Test {
 protected:
  Supervision() {
    w.errorsMasked = 0;
    w.isteresi1 = 3;
    cmdRingClear(w);
  }
  void pa1(float t) { GestTemperatureFunction(w, 2, 0, 23, t, 60.0f); }
  SimStation station;
  Works& w = station.works();
};

TEST_F(Supervision, WarningAlarmLatchedEndAndBack) {
  struct Step {
    float t;
    std::vector<int> listed;
    std::vector<int> commands;
  };
  const Step steps[] = {
      {50.0f, {}, {}},
      {57.0f, {23}, {}},              // exactly limit - h: the warning
      {60.0f, {23}, {}},              // exactly at the limit: still the warning, not the alarm
      {60.5f, {2}, {18, 16, 20}},     // alarm: protection mode, both pads, stand-by ("AB1;")
      {61.0f, {2}, {}},               // no second protection while the alarm stands
      {58.0f, {2}, {}},               // inside the band: the alarm holds
      {56.9f, {0}, {20}},             // cooled: still stand-by, latched end entry
      {57.5f, {0, 23}, {}},           // warming again: the warning beside the latched end
      {40.0f, {0}, {}},               // the warning goes, the latched end stays
  };
  for (const Step& s : steps) {
    pa1(s.t);
    EXPECT_EQ(listedErrors(w), s.listed) << "t = " << s.t;
    EXPECT_EQ(drainCommandRing(w), s.commands) << "t = " << s.t;
  }
  EXPECT_EQ(w.errFlags & 0x01, 0x01);  // the latched end is a protection: the reset key clears it
}

TEST_F(Supervision, AnAlarmReplacesTheWarningAndTheOldEndEntry) {
  AddErrore(w, 0);
  AddErrore(w, 23);
  pa1(65.0f);
  EXPECT_EQ(listedErrors(w), std::vector<int>{2});
}

TEST_F(Supervision, NothingHappensBeforeTheMicroAcknowledgedItsStartUp) {
  w.errorsMasked = 1;
  for (int i = 0; i < 50; ++i) pa1(90.0f);  // a reply every few ms: the ring must not fill up
  EXPECT_TRUE(drainCommandRing(w).empty());
  w.errorsMasked = 0;
  pa1(90.0f);
  EXPECT_EQ(drainCommandRing(w), (std::vector<int>{18, 16, 20}));
}

// An alarm whose protection commands find the ring full is not listed: the
// next reading takes it again, and its commands reach the link.
TEST_F(Supervision, AnAlarmWithoutRoomForItsCommandsIsTakenAgain) {
  for (int i = 0; i < 28; ++i) queueProtectionCommand(kCmdStatus, w);
  pa1(70.0f);
  EXPECT_FALSE(ExistError(w, 2));
  drainCommandRing(w);
  pa1(70.0f);
  EXPECT_EQ(listedErrors(w), std::vector<int>{2});
  EXPECT_EQ(drainCommandRing(w), (std::vector<int>{18, 16, 20}));
}

TEST_F(Supervision, AnAlarmStartsAFreshLogLine) {
  w.enableLogTemp = 1;
  w.tempLogActive = 1;
  pa1(70.0f);
  EXPECT_EQ(w.tempLogActive, 0);
  const std::string log = readFile(station.host("/opt/set/LOGtemp.txt"));
  EXPECT_EQ(log.rfind(";TX,Temp1,Temp2,FDD,SWR\n", 0), 0u) << log;
  EXPECT_NE(log.find(" -> protezione attiva\n"), std::string::npos) << log;
}

class Fans : public ::testing::Test {
 protected:
  Fans() {
    w.loadDone = 1;
    w.isteresi2 = 3;
    w.fanTab = {{30, 0}, {40, 50}, {50, 100}};
    w.fanPercent = 100;
    w.fanPercentSent = 100;
    w.cpuTemp = 40;
    w.gpuTemp = 40;
    cmdRingClear(w);
  }
  // One status reply at PA temperature t; the link sends what was queued.
  std::vector<int> reply(float t) {
    w.tempPa1 = t;
    w.tempPa2 = t - 5;
    searchPercentVentola(w);
    std::vector<int> cmds = drainCommandRing(w);
    w.fanCmdPending = 0;
    return cmds;
  }
  SimStation station;
  Works& w = station.works();
};

TEST_F(Fans, FollowTheTableWithHysteresisOnTheWayDown) {
  struct Step {
    float t;
    int sent;
    std::vector<int> commands;
  };
  const Step steps[] = {
      {45.0f, 50, {23}},  // from the start-up 100 down to 50 (45 is 5 below 50)
      {38.0f, 50, {}},    // 38 is not below 40 - 3: stays
      {36.0f, 0, {23}},   // below 40 - 3: off
      {20.0f, 0, {}},     // below the table: the first step, already sent
      {52.0f, 100, {23}}, // increases go out at once
      {99.0f, 100, {}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(reply(s.t), s.commands) << "t = " << s.t;
    EXPECT_EQ(w.fanPercentSent, s.sent) << "t = " << s.t;
  }
}

TEST_F(Fans, NothingNewWhileACommandIsPending) {
  w.fanCmdPending = 1;
  w.tempPa1 = 45;
  searchPercentVentola(w);
  EXPECT_TRUE(drainCommandRing(w).empty());
  EXPECT_EQ(w.fanPercentSent, 100);
}

// A fan command that finds the ring full is not waited for: the next reply
// chooses it again.
TEST_F(Fans, AFullRingDelaysTheFanCommandOnly) {
  for (int i = 0; i < 29; ++i) queueProtectionCommand(kCmdStatus, w);
  w.tempPa1 = 45;
  searchPercentVentola(w);
  EXPECT_EQ(w.fanCmdPending, 0);
  EXPECT_EQ(w.fanPercentSent, 100);
  drainCommandRing(w);
  EXPECT_EQ(reply(45.0f), std::vector<int>{23});
  EXPECT_EQ(w.fanPercentSent, 50);
}

TEST_F(Fans, AnEmptyTableKeepsTheStartUpSpeed) {
  w.fanTab.clear();
  EXPECT_TRUE(reply(20.0f).empty());
  EXPECT_EQ(w.fanPercentSent, 100);
}

TEST_F(Fans, TheCpuFanRunsOnlyWhileThePaFanIsOff) {
  w.cpuTempVentola = 80;
  w.cpuPercVentola = 70;
  reply(20.0f);  // the PA fan goes off
  ASSERT_EQ(w.fanPercentSent, 0);
  w.gpuTemp = 81;
  EXPECT_EQ(reply(20.0f), std::vector<int>{41});
  EXPECT_EQ(w.cpuFanPercentSent, 70);
  w.gpuTemp = 78;  // not yet 3 below the limit
  EXPECT_TRUE(reply(20.0f).empty());
  w.gpuTemp = 76;
  EXPECT_EQ(reply(20.0f), std::vector<int>{41});
  EXPECT_EQ(w.cpuFanPercentSent, 0);
  w.gpuTemp = 90;
  EXPECT_EQ(reply(45.0f), std::vector<int>{23});  // the PA fan takes over
  EXPECT_TRUE(reply(45.0f).empty());
}

TEST(FanTable, ReadsPairsSkipsCommentsAndBrokenLines) {
  SimStation station;
  Works& w = station.works();
  writeFile(station.host("/opt/set/ventola.txt"),
            ";temperature percent\r\n30 0\r\n40\t50.9\n\n \t\r\n;comment\nhot stuff\n45 nan\n50 250\n60 -4\n\n");
  EXPECT_EQ(ReadVentolaFile(w), 4);  // blank lines are no steps
  const std::vector<std::pair<float, int>> expected = {{30, 0}, {40, 50}, {50, 100}, {60, 0}};
  ASSERT_EQ(w.fanTab.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_FLOAT_EQ(w.fanTab[i].temp, expected[i].first) << i;
    EXPECT_EQ(w.fanTab[i].percent, expected[i].second) << i;
  }
  EXPECT_FLOAT_EQ(SearchTemperatureFromVentola(w, 100), 50.0f);
  EXPECT_FLOAT_EQ(SearchTemperatureFromVentola(w, 77), 0.0f);
}

TEST(FanTable, MissingFileLeavesTheTableEmpty) {
  SimStation station;
  Works& w = station.works();
  std::filesystem::remove(station.host("/opt/set/ventola.txt"));
  w.fanTab = {{1, 2}};
  EXPECT_EQ(ReadVentolaFile(w), -1);
  EXPECT_TRUE(w.fanTab.empty());
}

// With a blank line left at its end, as an editor may leave it.
TEST(FanTable, TheShippedTableIsAscendingAndEndsAtFullSpeed) {
  SimStation station;
  Works& w = station.works();
  const std::string file = station.host("/opt/set/ventola.txt");
  writeFile(file, readFile(file) + "\n\n");
  ASSERT_GT(ReadVentolaFile(w), 1);
  for (size_t i = 1; i < w.fanTab.size(); ++i) EXPECT_LT(w.fanTab[i - 1].temp, w.fanTab[i].temp);
  EXPECT_EQ(w.fanTab.back().percent, 100);
}

TEST(TemperatureLog, DeleteAppendAndRemountsAroundEachCall) {
  SimStation station;
  Works& w = station.works();
  std::snprintf(w.dateTime, sizeof w.dateTime, "2026-12-13 04:00:00");
  w.tempPa1 = 41.25f;
  w.tempPa2 = 38.0f;
  w.pwrFwd = 55.0f;
  w.swr = 1.3f;
  w.stStatus2 = 1;
  LogTempFunction(w, 0);
  LogTempFunction(w, 0);
  const std::string file = station.host("/opt/set/LOGtemp.txt");
  EXPECT_EQ(splitLines(readFile(file)).size(), 3u);
  EXPECT_NE(readFile(file).find("2026-12-13 04:00:00 , 1,41.2,38.0,55.0W,1.30,"), std::string::npos)
      << readFile(file);
  LogTempFunction(w, -1);
  EXPECT_FALSE(std::filesystem::exists(file));
  std::vector<std::string> cmds = splitLines(readFile(station.host("/sim/commands.log")));
  ASSERT_EQ(cmds.size(), 7u);
  EXPECT_EQ(cmds[4], "mount -o remount defaults,rw /opt/set");
  EXPECT_EQ(cmds[5], "rm /opt/set/LOGtemp.txt");
  EXPECT_EQ(cmds[6], "mount -v -n -o remount -r /opt/set");
}

}  // namespace
}  // namespace varno::test
