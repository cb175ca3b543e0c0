// The whole station under varno-sim following its transceiver: in work mode 1
// the simulated ZOL transceiver moves from 7.1 to 14.2 MHz and the simulated
// micro receives the band's frequency, filter, thresholds, antenna and tune
// commands; in work mode 2 the simulated FT-817 is followed the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

constexpr uint64_t kWaitMs = 60000;  // hang guard only

// An antenna table: 40 m on antenna 1 with the tuner bypassed, 20 m on antenna 2 through the tuner.
std::string antennaTable(const char* header) {
  return std::string(header) +
         "\n160m 1800000 2000000 1 1 1 0 0.0\n"
         "80m 3500000 4000000 1 1 1 0 0.0\n"
         "60m 5330500 5450000 1 1 1 0 0.0\n"
         "40m 7000000 7300000 1 1 1 0 0.0\n"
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
  explicit StationRun(const std::string& antennaHeader, const std::string& setup = {}) {
    std::filesystem::create_directories(root.path() + "/opt/set");
    writeFile(root.path() + "/opt/set/antenna_b1.txt", antennaTable(antennaHeader.c_str()));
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
    const uint64_t end = plat::nowMs() + kWaitMs;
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
    const uint64_t end = plat::nowMs() + kWaitMs;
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

}  // namespace
}  // namespace varno::test
