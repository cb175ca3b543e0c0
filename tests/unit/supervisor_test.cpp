// The supervisor tick: meters, value texts, countdowns in elapsed time,
// frequency following and the CPU temperature reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "link/metering.h"
#include "link/fan.h"
#include "main/supervisor.h"
#include "main/update.h"
#include "platform/clock.h"
#include "platform/shell.h"
#include "radio/trx_params.h"
#include "station/works.h"
#include "tables/band_table.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "tuner/autotune.h"
#include "ui/display_lock.h"
#include "ui/screens.h"

namespace varno::test {
namespace {

TEST(Meters, NeedleAngleAndTip) {
  struct Case {
    float v;
    int steps;
    float angle;
    int tipX, tipY;  // pivot (210, 260)
  };
  const Case cases[] = {
      {0, 60, 0.24f * 3.141692653f, 62, 125},     // left end
      {30, 60, 0.0f, 209, 74},                    // straight up; 74.99999 is truncated
      {60, 60, -0.24f * 3.141692653f, 357, 125},  // right end
      {120, 120, -0.24f * 3.141692653f, 357, 125},
  };
  for (const Case& c : cases) {
    const float a = needleAngle(c.v, c.steps);
    EXPECT_NEAR(a, c.angle, 1e-5f) << c.v;
    const NeedleTip tip = needleTip(210, 260, a);
    EXPECT_EQ(tip.x, c.tipX) << c.v;
    EXPECT_EQ(tip.y, c.tipY) << c.v;
  }
}

TEST(Meters, PowerValueTexts) {
  Works w;
  struct Case {
    int units;
    float watts;
    const char* text;
  };
  const Case cases[] = {
      {0, 55.26f, "55.3W"}, {0, 0.0f, "0.0W"},     {0, -3.0f, "0.0W"},      {0, NAN, "0.0W"},
      {1, 100.0f, "50.0dBm"}, {1, 0.001f, "0.0dBm"}, {1, 0.0009f, "---dBm"}, {1, 0.0f, "---dBm"},
      {1, -1.0f, "---dBm"},
  };
  for (const Case& c : cases) {
    w.powerUnits = c.units;
    char text[32];
    powerValueText(w, c.watts, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.units << " " << c.watts;
  }
}

TEST(Countdowns, PeakHoldLastsItsTimeInElapsedMilliseconds) {
  Works w;
  w.peakFwd = 50;
  w.peakHoldFwd = 3000;
  const int savedTime = PeakDecrementTime;
  const double savedStep = PeakDecrement;
  PeakDecrementTime = 1;
  PeakDecrement = 1.0;
  int ticks = 0;
  while (w.peakHoldFwd > 0 && ticks < 1000) {
    timerCountdowns(w, 40);  // 40 ms of sleep per tick, whatever the processor time
    ++ticks;
  }
  EXPECT_EQ(ticks, 75);                       // 3000 ms / 40 ms
  EXPECT_FLOAT_EQ(w.peakFwd, 50.0f - 37.0f);  // lowered every second tick
  timerCountdowns(w, 40);
  EXPECT_FLOAT_EQ(w.peakFwd, 13.0f);  // the hold is over: only new readings change it
  PeakDecrementTime = savedTime;  // the start-up values, for the tests after this one
  PeakDecrement = savedStep;
}

TEST(Countdowns, CommunicationHoldoffAndTemperatureLog) {
  SimStation station;
  Works& w = station.works();
  w.commErrHoldoff = 100;
  timerCountdowns(w, 60);
  EXPECT_EQ(w.commErrHoldoff, 40);
  timerCountdowns(w, 60);
  EXPECT_EQ(w.commErrHoldoff, 0);
  w.enableLogTemp = 1;
  w.tempLogActive = 1;
  for (int i = 0; i < 124; ++i) timerCountdowns(w, 40);
  EXPECT_FALSE(std::filesystem::exists(station.host("/opt/set/LOGtemp.txt")));
  timerCountdowns(w, 40);  // 5000 ms
  EXPECT_EQ(splitLines(readFile(station.host("/opt/set/LOGtemp.txt"))).size(), 2u);
  EXPECT_EQ(w.tempLogMs, 0);
}

class Tick : public ::testing::Test {
 protected:
  Tick() { readyForTicks(w, mem.fb, plots); }
  SimStation station;
  Works& w = station.works();
  MemoryScreen mem;
  PlotBuffers plots{};
  TimerState st;
};

TEST_F(Tick, FrequencyChangeWaitsForTheEndOfTransmit) {
  timerTick(w, st);  // antCfgIdx is -1 at start: the first tick always evaluates
  EXPECT_NE(w.antCfgIdx, -1);
  w.freqMeter = 7100000;
  w.stStatus2 = 0x01;  // transmitting
  timerTick(w, st);
  EXPECT_EQ(w.lastFreq, 0u);  // the first tick's frequency: not acted on while transmitting
  EXPECT_EQ(w.freq, 7100000u);
  drainCommandRing(w);
  w.stStatus2 = 0;
  timerTick(w, st);
  EXPECT_EQ(w.lastFreq, 7100000u);
  // The 40 m row's receive filter ("SF3...;") and thresholds ("TS...;"), once.
  EXPECT_EQ(drainCommandRing(w), (std::vector<int>{kCmdFilter, kCmdThresholds}));
  timerTick(w, st);
  EXPECT_TRUE(drainCommandRing(w).empty());
}

TEST_F(Tick, MetersOnlyOnMeterPagesWithoutOverlay) {
  w.pwrFwd = 30;
  struct Case {
    int page, overlay;
    bool meters;
  };
  const Case cases[] = {{1, 0, true}, {4, 0, false}, {2, 2, false}, {3, 0, true}};
  for (const Case& c : cases) {
    w.meterPage = c.page;
    w.overlayFlags = c.overlay;
    w.needleFwd = 9.0f;
    timerTick(w, st);
    EXPECT_EQ(w.needleFwd != 9.0f, c.meters) << c.page << "/" << c.overlay;
  }
}

TEST_F(Tick, ScreenSaverStopsTheDrawingButNotTheFollowing) {
  w.saveScreenIdx = 4;  // 60 minutes: counted in total minutes, not a wrapping minutes field
  w.startTime = static_cast<int64_t>(plat::nowMs() / 1000) - 59 * 60;
  timerTick(w, st);
  EXPECT_EQ(w.saverOn, 0);
  w.startTime = static_cast<int64_t>(plat::nowMs() / 1000) - 61 * 60;
  timerTick(w, st);
  EXPECT_EQ(w.saverOn, 1);
  EXPECT_STREQ(w.bgImage, "start");
  w.freqMeter = 3600000;
  timerTick(w, st);
  EXPECT_EQ(w.lastFreq, 3600000u);
}

TEST_F(Tick, ClientMirroringItsServerLeavesTheScreenAlone) {
  std::fill(mem.screen.begin(), mem.screen.end(), 0x5A);  // the server's image, as shown
  w.showsPeerScreen = 1;
  w.freqMeter = 7100000;
  timerTick(w, st);
  EXPECT_EQ(mem.screen, std::vector<uint8_t>(mem.screen.size(), 0x5A));
  EXPECT_EQ(w.freq, 7100000u) << "the station still follows its frequency";
  w.showsPeerScreen = 0;
  timerTick(w, st);
  EXPECT_NE(mem.screen, std::vector<uint8_t>(mem.screen.size(), 0x5A)) << "its own screen again";
}

// The temperatures change over seconds: one my_temp answer serves the ticks of a second.
TEST_F(Tick, MyTempOnceASecond) {
  auto myTempRuns = [this] {
    const std::vector<std::string> commands = station.sim().shell().commands();
    return std::count(commands.begin(), commands.end(), "my_temp");
  };
  const uint64_t start = plat::nowMs();
  for (int i = 0; i < 5; ++i) timerTick(w, st);
  const auto seconds = static_cast<long>((plat::nowMs() - start) / 1000);
  EXPECT_GE(myTempRuns(), 1);
  EXPECT_LE(myTempRuns(), 1 + seconds);
  EXPECT_FLOAT_EQ(w.cpuTemp, 47.2f);
}

// A hung my_temp holds the supervisor's tick up to its time limit, never the
// display lock that key dispatch, the control port and the browser's buttons
// draw under.
TEST_F(Tick, AHungMyTempLeavesTheDisplayFree) {
  std::filesystem::create_directories(station.host("/sim/hang"));
  writeFile(station.host("/sim/hang/my_temp"), "");
  std::thread tick([this] { timerTick(w, st); });
  ASSERT_TRUE(pollUntil([this] { return station.sim().shell().hanging() == 1; }));
  const bool free = displayMutex.try_lock();
  if (free) displayMutex.unlock();
  EXPECT_TRUE(free);
  plat::endShellCommands();
  tick.join();
}

// Texts one thread rewrites while others read them: the date line (the
// supervisor against the link's temperature log) and the amplifier firmware
// version (the link against the update check). Under the thread sanitizer an
// unguarded read shows as a race.
TEST_F(Tick, SharedTextsReadWhileRewritten) {
  std::snprintf(w.dateTime, sizeof w.dateTime, "2026-01-01 00:00:00");
  struct Case {
    const char* what;
    std::function<void(int)> rewrite;
    std::function<void()> read;
  };
  // One pair at a time: a lock that both pairs took would order each pair's
  // accesses and hide the race.
  const Case cases[] = {
      {"date line", [this](int) { ReadDataOra(w); }, [this] { LogTempFunction(w, 0); }},
      {"firmware version",
       [this](int i) { setLinkText(w.microVersion, i % 2 ? "001.000" : "001.023"); },
       [this] { ReadLANconnection(w); }},
  };
  for (const Case& c : cases) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int i = 0; !done; ++i) c.rewrite(i);
    });
    const uint64_t end = plat::nowMs() + 1100;  // the date line changes at least once
    while (plat::nowMs() < end) {
      c.read();
      plat::sleepMs(5);
    }
    done = true;
    writer.join();
  }
  const std::vector<std::string> lines = splitLines(readFile(station.host("/opt/set/LOGtemp.txt")));
  ASSERT_GE(lines.size(), 2u);
  for (size_t i = 1; i < lines.size(); ++i)
    ASSERT_EQ(lines[i].find(" , "), 19u) << lines[i];  // a whole date and time, then the readings
}

// A shell whose "my_temp" prints the given lines.
class TempShell : public plat::Shell {
 public:
  std::vector<std::string> out;
  bool fails = false;
  int run(const std::string&, plat::ShellLimit) override { return 0; }
  bool readLines(const std::string&, std::vector<std::string>& lines, plat::ShellLimit) override {
    lines = out;
    return !fails;
  }
  void endAll() override {}
};

// A tune started with the tune key in work mode 1 asks the EXT IO link for the
// transceiver's carrier (autoTuneMode bit 5; the link answers with bit 6) and
// gives up, with error 14, when the transceiver has not transmitted 31 ticks
// after the carrier was sent.
TEST_F(Tick, ManualTuneOnTheExtIoLinkAsksForTheCarrierAndGivesUpWithoutIt) {
  struct Case {
    int txAtTick;  // the tick the transceiver starts to transmit; -1 never
    bool aborted;
  };
  for (const Case& c : {Case{-1, true}, Case{31, false}}) {
    SCOPED_TRACE(c.txAtTick);
    w.modeWorkIdx = 1;
    w.tunePhase = 0;
    w.tuneBypass = 0;
    w.autoTuneMode = 0x01;  // automatic tuning on
    w.errorsMasked = 0;
    DeleteErrore(w, 14);
    w.trxParams->values[kTrxTx] = 0;
    st = TimerState{};
    GoTune(w);  // the tune key
    ASSERT_EQ(w.tunePhase, 1);
    EXPECT_EQ(w.autoTuneMode, 0x11);  // bit 4: a manual start on the EXT IO link
    timerTick(w, st);
    EXPECT_EQ(w.autoTuneMode & 0x20, 0);  // not while the start commands wait
    drainCommandRing(w);
    timerTick(w, st);
    ASSERT_EQ(w.autoTuneMode & 0x20, 0x20);  // the carrier is asked for
    // The EXT IO worker sends it.
    w.autoTuneMode = static_cast<uint8_t>((w.autoTuneMode & ~0x20) | 0x40);
    for (int tick = 0; tick < 31; ++tick) {
      if (tick == c.txAtTick) w.trxParams->values[kTrxTx] = 1;
      timerTick(w, st);
    }
    EXPECT_EQ(w.tunePhase, 1);  // 31 ticks without a carrier are still waited for
    if (c.txAtTick < 0) {
      timerTick(w, st);
    } else {
      w.trxParams->values[kTrxTx] = 1;
      timerTick(w, st);
    }
    EXPECT_EQ(w.tunePhase, c.aborted ? 0 : 1);
    EXPECT_EQ(ExistError(w, 14), c.aborted);
    EXPECT_EQ(w.autoTuneMode & 0x50, c.aborted ? 0 : 0x50);
    w.tunePhase = 0;
  }
}

TEST(CpuTemperature, ReadsTwoLinesAndIgnoresGarbage) {
  TempShell shell;
  plat::setShell(&shell);
  Works w;
  struct Case {
    std::vector<std::string> lines;
    bool fails;
    float cpu, gpu;
  };
  const Case cases[] = {
      {{"47.2", "temp=45.6'C"}, false, 47.2f, 45.6f},
      {{}, false, 47.2f, 45.6f},                      // printed nothing
      {{"garbage", "temp=nan'C"}, false, 47.2f, 45.6f},
      {{"1e30", "te"}, false, 47.2f, 45.6f},           // absurd, too short
      {{"52.0"}, false, 52.0f, 45.6f},
      {{"60.0", "temp=61.5'C"}, true, 52.0f, 45.6f},   // the pipe could not be opened
  };
  for (const Case& c : cases) {
    shell.out = c.lines;
    shell.fails = c.fails;
    ReadCPUTemp(w);
    EXPECT_FLOAT_EQ(w.cpuTemp, c.cpu);
    EXPECT_FLOAT_EQ(w.gpuTemp, c.gpu);
  }
  plat::setShell(nullptr);
}

}  // namespace
}  // namespace varno::test
