// One operator's session on a running varno-sim, through the simulated front
// panel DIR/sim/panel only (the transceiver's dial is DIR/sim/extio): bank,
// attenuator and antenna; the tuner screen stepping L and C by hand, each step
// a tune word on the micro's wire; an automatic tune in work mode 1, stored and
// recalled when the transceiver comes back to the frequency; the status view;
// F12. Every step waits for its acknowledgement in DIR/sim/panel.log, for the
// station to have taken the button, and for what it must send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/tuner_model.h"
#include "tests/support/running_sim.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {


// The ZOL transceiver's bands; on 40 m and 20 m antenna 1 with the tuner
// bypassed (bank 1), or antenna 2 with the tuner in line (bank 2).
std::string antennaTable(bool tunerInLine) {
  const std::string row = tunerInLine ? " 1 2 0 0 0.0\n" : " 1 1 1 0 0.0\n";
  return "!Zol\n"
         "160m 1800000 2000000 1 1 1 0 0.0\n80m 3500000 4000000 1 1 1 0 0.0\n60m 5330500 5450000 1 1 1 0 0.0\n"
         "40m 7000000 7300000" + row + "30m 10100000 10150000 1 1 1 0 0.0\n"
         "20m 14000000 14350000" + row + "17m 18068000 18168000 1 1 1 0 0.0\n"
         "15m 21000000 21450000 1 1 1 0 0.0\n12m 24890000 24990000 1 1 1 0 0.0\n"
         "10m 28000000 29700000 1 1 1 0 0.0\n6m 50000000 54000000 1 1 1 0 0.0\n";
}

// The tune word of a setting, written from the relay wiring, as the micro receives it.
std::string tuneWord(int l, int c, sim::TunerNetwork network = sim::TunerNetwork::CapacitorOnAntennaSide) {
  char text[16];
  std::snprintf(text, sizeof text, "MT1%08X;", sim::relayWordOf({l, c, network}));
  return text;
}

// Something a step must make appear, in order, in a file under the root.
struct Seen {
  const char* file;
  std::string text;
};

struct Step {
  const char* what;
  const char* fifo;  // "panel", or a simulated device's control FIFO
  std::string line;
  std::vector<Seen> seen;
};

constexpr const char* kWire = "/sim/amp.log";
constexpr const char* kRadio = "/sim/extio.log";

class UserPath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root + "/opt/set");
    writeFile(root + "/opt/set/setup.txt", "AutoTuneMode: 1\n");
    writeFile(root + "/opt/set/antenna_b1.txt", antennaTable(false));
    writeFile(root + "/opt/set/antenna_b2.txt", antennaTable(true));
    sim = std::make_unique<RunningSim>(root);
  }

  std::string file(const std::string& name) const { return readFile(root + name); }

  void run(const Step& step) {
    SCOPED_TRACE(step.what);
    std::map<std::string, size_t> from;
    for (const Seen& s : step.seen) from.emplace(s.file, file(s.file).size());
    if (std::string(step.fifo) == "panel") {
      // A button counts once the station has taken it.
      const std::string taken = "GPIO button " + step.line.substr(step.line.find(' ') + 1, 1) + " held";
      const size_t before = countOf(sim->log(), taken);
      ASSERT_EQ(sim->command(step.line), step.line + " ok");
      if (step.line.rfind("key ", 0) != 0) {
        ASSERT_TRUE(RunningSim::waitFor([&] { return countOf(sim->log(), taken) > before; }, kHangGuardMs));
      }
    } else {
      const int fd = open((root + "/sim/" + step.fifo).c_str(), O_WRONLY | O_NONBLOCK);
      ASSERT_GE(fd, 0) << step.fifo;
      const std::string text = step.line + "\n";
      ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(fd);
    }
    for (const Seen& s : step.seen) {
      size_t& at = from[s.file];
      ASSERT_TRUE(RunningSim::waitFor(
          [&] {
            const size_t found = file(s.file).find(s.text, at);
            if (found == std::string::npos) return false;
            at = found + s.text.size();
            return true;
          },
          kHangGuardMs))
          << s.file << ": " << s.text;
    }
  }

  // How much of a snapshot of the screen shows the picture (share of equal pixels).
  double likeness(const std::string& shot, const std::string& picture) const {
    uint32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    const std::vector<uint8_t> a = readRgb(shot, w1, h1), b = readRgb(picture, w2, h2);
    if (a.empty() || a.size() != b.size()) return 0;
    size_t same = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3) same += a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2];
    return static_cast<double>(same) / static_cast<double>(a.size() / 3);
  }

  TempDir dir;
  const std::string root = dir.path() + "/station";
  std::unique_ptr<RunningSim> sim;
};

TEST_F(UserPath, BankAttenuatorAntennaManualAndAutomaticTuneStatusViewAndF12) {
  // The station starts on bank 1 at 7.1 MHz, tuner bypassed.
  ASSERT_TRUE(RunningSim::waitFor([&] { return file(kWire).find("MT100010000;") != std::string::npos; }, kHangGuardMs));
  ASSERT_TRUE(RunningSim::waitFor([&] { return file(kWire).find("AN1;") != std::string::npos; }, kHangGuardMs))
      << "the amplifier in operation, as the transceiver asks";
  const Step session[] = {
      {"bank 2: antenna 2, tuner in line and cleared", "panel", "press 1", {{kWire, "SA2;"}, {kWire, "MT100800000;"}}},
      {"attenuator 2 dB", "panel", "press 2", {{kWire, "AT01;"}}},
      {"antenna 3", "panel", "press 3", {{kWire, "SA3;"}}},
      {"tuner screen", "panel", "press 4", {}},
      {"manual tune: the micro is asked for its setting", "panel", "press 6", {{kWire, "MT;"}}},
      {"L up", "panel", "press 3", {{kWire, tuneWord(1, 0)}}},
      {"L up", "panel", "press 3", {{kWire, tuneWord(2, 0)}}},
      {"C up", "panel", "press 5", {{kWire, tuneWord(2, 1)}}},
      {"C down", "panel", "press 4", {{kWire, tuneWord(2, 0)}}},
      {"L down", "panel", "press 2", {{kWire, tuneWord(1, 0)}}},
      {"save screen", "panel", "press 1", {}},
      {"main screen", "panel", "press 1", {}},
      {"the antenna behind the tuner needs matching", "amp", "load 100 -100", {{kWire, "# load 100 -100"}}},
      {"tuner screen", "panel", "press 4", {}},
      {"automatic tune: the transceiver's tuning carrier, the tune, back to receive, stored", "panel", "press 3",
       {{kWire, "MP1;"},
        {kWire, "AN0;"},
        {kRadio, "> TU120;"},
        {kRadio, "> TX2;"},
        {kRadio, "> RX;"},
        {kWire, "AN1;"},
        {"/opt/set/atu_ant3_b2.txt", "2120 7100000 1 "}}},
      {"main screen", "panel", "press 1", {}},
  };
  for (const Step& step : session) {
    run(step);
    if (HasFatalFailure()) return;
  }

  // What the tune stored, as the tuner's relays take it.
  int slot = 0, valid = 0, mode = 0, l = 0, c = 0;
  unsigned long hz = 0;
  const std::string stored = file("/opt/set/atu_ant3_b2.txt");
  ASSERT_EQ(std::sscanf(stored.c_str(), "%d %lu %d %d %d %d", &slot, &hz, &valid, &mode, &l, &c), 6) << stored;
  ASSERT_TRUE(mode == 1 || mode == 2) << stored;
  const sim::TunerNetwork side =
      mode == 1 ? sim::TunerNetwork::CapacitorOnAntennaSide : sim::TunerNetwork::CapacitorOnTransmitterSide;
  EXPECT_LT(sim::tunerSwr(sim::relayWordOf({l, c, side}), sim::AntennaLoad::fixed(100, -100), 7100000), 2.0)
      << stored;

  const Step recall[] = {
      {"the transceiver to 20 m: nothing stored there", "extio", "freq 14200000",
       {{kWire, "SF3000010;"}, {kWire, "SA2;"}, {kWire, "MT100800000;"}}},
      {"back to 7.1 MHz: antenna 3 and the stored tune", "extio", "freq 7100000",
       {{kWire, "SF3000004;"}, {kWire, "SA3;"}, {kWire, tuneWord(l, c, side)}}},
      {"status view", "panel", "hold 6 800", {}},
  };
  for (const Step& step : recall) {
    run(step);
    if (HasFatalFailure()) return;
  }

  // The status picture is up once the supervisor has shown the next frame.
  const std::string shot = root + "/status.png";
  const std::string assets = std::string(VARNO_SOURCE_DIR) + "/assets/";
  EXPECT_TRUE(RunningSim::waitFor(
      [&] {
        return sim->command("snap " + shot) == "snap " + shot + " ok" &&
               likeness(shot, assets + "status.png") > likeness(shot, assets + "img1.png");
      },
      kHangGuardMs));

  run({"F12", "panel", "key F12", {}});
  EXPECT_EQ(sim->waitExit(kHangGuardMs), 0);
  EXPECT_NE(sim->log().find("Exited by KEY_F12"), std::string::npos);
}

}  // namespace
}  // namespace varno::test
