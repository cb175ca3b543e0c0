// An automatic tune of the whole link: the station's Linear worker over a
// pseudo-terminal against the simulated micro, whose SWR follows the physical
// tuner model. The carrier is keyed through the micro's control FIFO; the tune
// ends, is stored in the tune file, and a later return to the frequency
// recalls it with one tune word.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "link/command_ring.h"
#include "link/linear.h"
#include "platform/clock.h"
#include "sim/tuner_model.h"
#include "station/works.h"
#include "tables/band_table.h"
#include "tests/support/test_support.h"
#include "tuner/autotune.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace varno::test {
namespace {


std::vector<std::string> tuneWords(const std::vector<std::string>& cmds, size_t from = 0) {
  std::vector<std::string> words;
  for (size_t i = from; i < cmds.size(); ++i)
    if (cmds[i].rfind("MT1", 0) == 0) words.push_back(cmds[i]);
  return words;
}

class AutotuneStation : public ::testing::Test {
 protected:
  void SetUp() override {
    ReadConfigFile(w);
    w.numBanco = 1;
    w.numAntenna = 0;
    w.errorsMasked = 0;
    w.tuneVal = kTuneSideBBit;
    w.running = 1;
    link = std::thread([this] { Linear(w); });
    ASSERT_TRUE(amp().waitForCommands(4, static_cast<int>(kHangGuardMs)));
  }
  void TearDown() override {
    w.running = 0;
    if (link.joinable()) link.join();
  }
  void control(const std::string& line) {
    const std::string fifo = station.root() + "/sim/amp";
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << fifo;
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(fd);
  }
  // Moves the station to a frequency as the frequency-change path does, and
  // waits until the link has sent what that queued.
  void goTo(uint32_t hz) {
    const size_t before = amp().commands().size();
    w.freq = hz;
    IncPNTIn_CMDLinear(9, w);  // "FA%011lu;"
    GestioneLoadTuneVal(w, 1);
    ASSERT_TRUE(amp().waitForCommands(before + 6, static_cast<int>(kHangGuardMs)));
    ASSERT_TRUE(pollUntil([&] { return cmdRingEmpty(w); }));
    ASSERT_TRUE(amp().waitForCommands(amp().commands().size() + 2, static_cast<int>(kHangGuardMs)));
  }
  sim::AmpMicro& amp() { return *station.sim().amp(); }

  SimStation station;
  Works& w = station.works();
  std::thread link;
};

class EverySearch : public AutotuneStation, public ::testing::WithParamInterface<std::pair<char, const char*>> {};

// The search chosen in the setup, and the line its result leaves in the tune
// file: slot 3130 (14.2 MHz in the 10 kHz slots from 14 MHz, which start at
// 3110), side B (mode 1), L and C of the setting the search ended on.
INSTANTIATE_TEST_SUITE_P(Searches, EverySearch,
                         ::testing::Values(std::pair<char, const char*>{'0', "3130 14200000 1 1 19 8\n"},
                                           std::pair<char, const char*>{'F', "3130 14200000 1 1 20 8\n"}),
                         [](const auto& info) { return std::string(info.param.first == 'F' ? "fast" : "sweep"); });

TEST_P(EverySearch, TuneIsStoredAndRecalledWithOneTuneWord) {
  w.setup->AutoTuneTipo = GetParam().first;
  const sim::AntennaLoad load = sim::AntennaLoad::fixed(100, -100);
  const uint32_t hz = 14200000;
  control("load 100 -100\n");
  goTo(hz);
  control("carrier 10\n");
  ASSERT_TRUE(pollUntil([&] { return amp().state().forwardW > 0; }));

  // The transceiver transmits: the supervisor's part is to start the tune.
  w.extTx = 1;
  w.swrEscAutoTune = 1.3f;
  const size_t tuneFrom = amp().commands().size();
  StartAutotune(w);
  ASSERT_TRUE(pollUntil([&] { return w.tunePhase == 0; }));
  control("carrier 0\n");

  // The tuner ended on a match, and the micro holds the word the station settled on.
  const uint32_t result = w.tuneVal;
  ASSERT_TRUE(pollUntil([&] { return amp().state().tuneWord == result; }));
  EXPECT_LT(sim::tunerSwr(result, load, hz), 1.3);
  EXPECT_GT(tuneWords(amp().commandTexts(), tuneFrom).size(), 3u);

  // Stored through the settings-file writer, in the slot of the frequency.
  EXPECT_EQ(readFile(station.host("/opt/set/atu_ant1_b1.txt")), GetParam().second);
  EXPECT_NE(readFile(station.root() + "/sim/commands.log").find("mount -v -n -o remount -r /opt/set"),
            std::string::npos);

  // Elsewhere nothing is stored: the tuner is cleared.
  goTo(7100000);
  EXPECT_EQ(amp().state().tuneWord, kTuneSideBBit);

  // Back on the frequency: one tune word, the stored one.
  const size_t backFrom = amp().commands().size();
  goTo(hz + 4000);  // the same slot
  char expected[16];
  std::snprintf(expected, sizeof expected, "MT1%08X;", result);
  EXPECT_EQ(tuneWords(amp().commandTexts(), backFrom), std::vector<std::string>{expected});
  EXPECT_EQ(amp().state().tuneWord, result);

  // The amplifier's log shows the tune words as they went out.
  const std::string ampLog = readFile(station.root() + "/sim/amp.log");
  EXPECT_NE(ampLog.find(std::string(expected)), std::string::npos);
}

}  // namespace
}  // namespace varno::test
