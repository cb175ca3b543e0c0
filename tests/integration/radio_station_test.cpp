// The whole station under varno-sim following its transceiver: in work mode 1
// the simulated ZOL transceiver moves from 7.1 to 14.2 MHz and the simulated
// micro receives the band's frequency, filter, thresholds, antenna and tune
// commands; in work mode 2 the simulated FT-817 is followed the same way. In
// work mode 1 a carrier keyed on a band with no stored tune starts an
// automatic tune that puts the transceiver back in receive and stores the tune.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "sim/tuner_model.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {


// An antenna table: 40 m on antenna 1 with the tuner bypassed (or in line),
// 20 m on antenna 2 through the tuner.
std::string antennaTable(const char* header, bool tunerOn40m = false) {
  return std::string(header) +
         "\n160m 1800000 2000000 1 1 1 0 0.0\n"
         "80m 3500000 4000000 1 1 1 0 0.0\n"
         "60m 5330500 5450000 1 1 1 0 0.0\n" +
         (tunerOn40m ? "40m 7000000 7300000 1 1 0 0 0.0\n" : "40m 7000000 7300000 1 1 1 0 0.0\n") +
         "30m 10100000 10150000 1 1 1 0 0.0\n"
         "20m 14000000 14350000 1 2 0 0 0.0\n"
         "17m 18068000 18168000 1 1 1 0 0.0\n"
         "15m 21000000 21450000 1 1 1 0 0.0\n"
         "12m 24890000 24990000 1 1 1 0 0.0\n"
         "10m 28000000 29700000 1 1 1 0 0.0\n"
         "6m 50000000 54000000 1 1 1 0 0.0\n";
}

// One run of varno-sim in a temporary root, stopped with F12 from the simulated panel.
class StationRun {
 public:
  explicit StationRun(const std::string& antennaHeader, const std::string& setup = {}, bool tunerOn40m = false) {
    std::filesystem::create_directories(root.path() + "/opt/set");
    writeFile(root.path() + "/opt/set/antenna_b1.txt", antennaTable(antennaHeader.c_str(), tunerOn40m));
    if (!setup.empty()) writeFile(root.path() + "/opt/set/setup.txt", setup);
    process = std::thread([this] {
      result = runCommand(std::string(VARNO_SIM_BINARY) + " --root " + root.path() + " --quick --seconds 120");
    });
  }
  ~StationRun() { stop(); }

  int stop() {
    if (process.joinable()) {
      control("panel", "key F12");
      process.join();
    }
    return result.status;
  }
  // Writes a line to the FIFO ROOT/sim/NAME once it is there.
  bool control(const std::string& name, const std::string& line) {
    const std::string fifo = root.path() + "/sim/" + name;
    const uint64_t end = plat::nowMs() + kHangGuardMs;
    int fd = -1;
    while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
      if (plat::nowMs() > end) return false;
      plat::sleepMs(20);
    }
    const std::string text = line + "\n";
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
  }
  std::string file(const std::string& name) const { return readFile(root.path() + name); }
  // Waits until the file holds text after offset `from`; the offset just past it, or npos.
  size_t waitFor(const std::string& name, const std::string& text, size_t from = 0) const {
    const uint64_t end = plat::nowMs() + kHangGuardMs;
    for (;;) {
      const size_t at = file(name).find(text, from);
      if (at != std::string::npos) return at + text.size();
      if (plat::nowMs() > end) return std::string::npos;
      plat::sleepMs(20);
    }
  }
  // Commands the simulated micro received after offset `from` of its log, polls left out.
  std::vector<std::string> commandsAfter(size_t from) const {
    std::vector<std::string> out;
    for (const std::string& line : splitLines(file("/sim/amp.log").substr(from))) {
      if (line.rfind("> ", 0) != 0 || line.size() < 4) continue;
      const std::string text = line.substr(4);  // after the CRC digits
      if (text != "ST;" && text != "FM;") out.push_back(text);
    }
    return out;
  }

  TempDir root;
  CommandResult result;
  std::thread process;
};

bool holds(const std::vector<std::string>& cmds, const std::string& prefix) {
  for (const std::string& c : cmds)
    if (c.rfind(prefix, 0) == 0) return true;
  return false;
}

void expectBandChangeTo20m(const StationRun& run, size_t from) {
  ASSERT_NE(run.waitFor("/sim/amp.log", "SF3000010;", from), std::string::npos) << "the 20 m filter";
  ASSERT_NE(run.waitFor("/sim/amp.log", "SA2;", from), std::string::npos) << "antenna 2";
  const std::vector<std::string> cmds = run.commandsAfter(from);
  EXPECT_TRUE(holds(cmds, "FA00014200000;"));
  EXPECT_TRUE(holds(cmds, "TS")) << "the band's protection thresholds";
  EXPECT_TRUE(holds(cmds, "MT1")) << "the tuner setting of the band";
}

TEST(RadioStation, WorkModeOneFollowsTheZolTransceiver) {
  StationRun run("!Zol");
  ASSERT_NE(run.waitFor("/sim/amp.log", "SF3000004;"), std::string::npos) << "7.1 MHz at start: the 40 m filter";
  const size_t from = run.file("/sim/amp.log").size();
  ASSERT_TRUE(run.control("extio", "freq 14200000"));
  expectBandChangeTo20m(run, from);
  EXPECT_EQ(run.stop(), 0) << run.result.output;
}

TEST(RadioStation, WorkModeTwoFollowsTheFt817) {
  StationRun run("!817");
  ASSERT_TRUE(run.control("ft817", "freq 7100000"));
  ASSERT_NE(run.waitFor("/sim/amp.log", "SF3000004;"), std::string::npos);
  const size_t from = run.file("/sim/amp.log").size();
  ASSERT_TRUE(run.control("ft817", "freq 14200000"));
  expectBandChangeTo20m(run, from);
  EXPECT_EQ(run.stop(), 0) << run.result.output;
}

// The transceiver keys a carrier on 40 m, where the tuner is in line and no
// tune is stored: the station turns the amplifier's operate state off, tunes
// on the transceiver's own carrier, stores the result in the tune file of bank
// 1, antenna 1, sends the transceiver back to receive ("RX;") and, once it
// reports receive, puts the amplifier back in operation.
TEST(RadioStation, WorkModeOneCarrierOnAnUntunedBandIsTunedStoredAndEndsInReceive) {
  StationRun run("!Zol", "AutoTuneMode: 1\n", true);
  ASSERT_NE(run.waitFor("/sim/amp.log", "SF3000004;"), std::string::npos) << "7.1 MHz at start";
  ASSERT_NE(run.waitFor("/sim/amp.log", "MT100800000;"), std::string::npos) << "no stored tune: the tuner cleared";
  ASSERT_NE(run.waitFor("/sim/amp.log", "AN1;"), std::string::npos) << "the amplifier in operation, as the radio asks";
  const sim::AntennaLoad antenna = sim::AntennaLoad::fixed(100, -100);
  ASSERT_TRUE(run.control("amp", "load 100 -100"));
  ASSERT_NE(run.waitFor("/sim/amp.log", "# load 100 -100"), std::string::npos);
  const size_t from = run.file("/sim/amp.log").size();

  ASSERT_TRUE(run.control("extio", "tx 5"));
  ASSERT_NE(run.waitFor("/sim/extio.log", "> RX;"), std::string::npos) << "the transceiver sent back to receive";
  const size_t operate = run.waitFor("/sim/amp.log", "AN1;", from);
  ASSERT_NE(operate, std::string::npos) << "the amplifier back in operation once the transceiver receives";

  // Tuned with the amplifier out of operation, then stored in the slot of 7.1 MHz.
  const std::vector<std::string> tune = run.commandsAfter(from);
  ASSERT_FALSE(tune.empty());
  const auto start = std::find(tune.begin(), tune.end(), "MP1;");
  ASSERT_NE(start, tune.end()) << "the tune's start commands";
  EXPECT_NE(std::find(start, tune.end(), "AN0;"), tune.end()) << "the amplifier out of operation";
  int slot = 0, valid = 0, mode = 0, l = 0, c = 0;
  unsigned long hz = 0;
  const std::string stored = run.file("/opt/set/atu_ant1_b1.txt");
  ASSERT_EQ(std::sscanf(stored.c_str(), "%d %lu %d %d %d %d", &slot, &hz, &valid, &mode, &l, &c), 6) << stored;
  EXPECT_EQ(slot, 2120);
  EXPECT_EQ(hz, 7100000u);
  EXPECT_EQ(valid, 1);
  ASSERT_TRUE(mode == 1 || mode == 2) << "the capacitor on side B or A";
  const uint32_t word = sim::relayWordOf(
      {l, c, mode == 1 ? sim::TunerNetwork::CapacitorOnAntennaSide : sim::TunerNetwork::CapacitorOnTransmitterSide});
  EXPECT_LT(sim::tunerSwr(word, antenna, 7100000), 2.0) << stored;
  EXPECT_GT(sim::tunerSwr(sim::relayWordOf({0, 0, sim::TunerNetwork::CapacitorOnAntennaSide}), antenna, 7100000), 2.0)
      << "the antenna needed the tuner";

  // The tuner was left on the stored setting: the last tune word of the tune.
  std::string lastWord;
  for (const std::string& cmd : run.commandsAfter(from))
    if (cmd.rfind("MT1", 0) == 0) lastWord = cmd;
  char expected[16];
  std::snprintf(expected, sizeof expected, "MT1%08X;", word);
  EXPECT_EQ(lastWord, expected);

  // The transceiver was asked for nothing but receive, after the tune had ended.
  EXPECT_EQ(run.file("/sim/extio.log"), "> RX;\n");
  const std::string log = run.file("/sim/varno.log");
  const size_t ended = log.find("Esc AutoTune");
  ASSERT_NE(ended, std::string::npos);
  EXPECT_NE(log.find("SENT ZOL RX;!", ended), std::string::npos);
  EXPECT_EQ(run.stop(), 0) << run.result.output;
}

}  // namespace
}  // namespace varno::test
