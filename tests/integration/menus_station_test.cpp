// Every setting of the parameter menu changed through the simulated front
// panel of a running varno-sim, and still in force after the station was
// restarted: the restarted station writes its setup from what it read, and
// every changed line is still there.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/running_sim.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

// Buttons: 1 BACK, 4 DOWN on the list; 2 <, 3 >, 4 minus, 5 plus, 6 ENTER in the editor; 5 SET on the
// main screen.
const std::string kMinus = "press 4";
const std::string kPlus = "press 5";

struct Setting {
  const char* name;
  int entry;                       // menuSel of the setting
  std::vector<std::string> edit;   // panel commands in the editor, before ENTER
  std::vector<std::string> after;  // panel commands after ENTER, before going back to the main screen
  const char* file;                // station path
  const char* line;                // the line it must hold
  // A command the station runs once the confirm is done: the keys wait for it
  // (saving an address restarts the interfaces and holds the keys a second).
  const char* doneWhenRun = nullptr;
};

// In menu order: the list is walked down once.
const Setting kSettings[] = {
    {"max banks", 0, {kPlus}, {}, "/opt/set/setup.txt", "MAXbank: 4"},
    // ENTER with ON opens the filter table, whose last key disables the selected (first) filter.
    {"rx filters", 1, {kPlus}, {"press 6"}, "/opt/set/filter.txt", "1800000\t\t2000000\t\t0 "},
    // The station starts in remote use (see below); local stops the remote group.
    {"use mode", 2, {kMinus}, {}, "/opt/set/setup.txt", "EnableFFT: 0"},
    {"long press", 3, {kPlus}, {}, "/opt/set/setup.txt", "BTN_longpress_Time: 6"},
    {"screensaver", 4, {kPlus}, {}, "/opt/set/setup.txt", "SaveScreenIdx: 1"},
    {"peak meter", 5, {kPlus}, {}, "/opt/set/setup.txt", "EnablePwrPeak: 1"},
    {"peak release", 6, {kPlus}, {}, "/opt/set/setup.txt", "Peak_Time: 3010"},
    {"enable tune", 7, {kPlus}, {}, "/opt/set/setup.txt", "AutoTuneMode: 1"},
    {"force attenuator", 8, {kPlus}, {}, "/opt/set/setup.txt", "AttenuatorTune: 1"},
    {"target swr", 9, {kPlus}, {}, "/opt/set/setup.txt", "SWRescAutoTune: 100"},
    {"tune timeout", 10, {kMinus}, {}, "/opt/set/setup.txt", "AutoTuneMaxCicli: 1"},
    {"atu installed", 11, {kPlus}, {}, "/opt/set/setup.txt", "TUNEenabled: 128"},
    {"power unit", 12, {kPlus}, {}, "/opt/set/setup.txt", "PowerUnits: 1"},
    {"temperature unit", 13, {kPlus}, {}, "/opt/set/setup.txt", "TempMode: 1"},
    {"ref level", 14, {kPlus}, {}, "/opt/set/setup.txt", "RefLevelPlot: 10"},
    {"ref position", 15, {kMinus}, {}, "/opt/set/setup.txt", "RefPosPlot: 9"},
    {"points per division", 16, {kMinus}, {}, "/opt/set/setup.txt", "PointDivPlot: 5"},
    {"offset", 17, {kPlus}, {}, "/opt/set/setup.txt", "OffsetPlot: 1"},
    // The addresses: the editor's cursor starts on the last octet; < and > move it.
    {"address", 18, {kPlus}, {}, "/etc/network/interfaces", "address 192.168.1.51", "my_tavo"},
    {"net mask", 19, {"press 2", kMinus}, {}, "/etc/network/interfaces", "netmask 255.255.254.0", "my_tavo"},
    {"gateway", 20, {kPlus}, {}, "/etc/network/interfaces", "gateway 192.168.1.2", "my_tavo"},
    {"name server", 21, {"press 3", kPlus}, {}, "/etc/network/interfaces", "nameserver 193.168.1.1", "my_tavo"},
    {"alarm 1", 22, {kMinus}, {}, "/opt/set/setup.txt", "MaxTemperature: 599"},
    // Above the allowed temperature (60) from the start: any key brings it down to it.
    {"alarm 2", 23, {kMinus}, {}, "/opt/set/setup.txt", "MaxTemperature2: 600"},
    {"frequency period", 24, {kPlus}, {}, "/opt/set/setup.txt", "FreqPeriodTime: 20"},
    // Past the service entries (the list only passes them): the sweep becomes the fast search.
    {"tune search", 30, {kPlus}, {}, "/opt/set/setup.txt", "AutoTuneTipo: F"},
};

bool holdsLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class MenuStation : public ::testing::Test {
 protected:
  std::string host(const char* stationPath) const { return root + stationPath; }
  bool fileHolds(const Setting& s) const { return holdsLine(readFile(host(s.file)), s.line); }
  std::string commands() const { return readFile(host("/sim/commands.log")); }
  // A panel command, and for a button press the station's report of it: the
  // next key waits until the station has taken this one, as an operator
  // watching the screen does. A press the station did not see (a busy
  // machine) is pressed again.
  static bool operate(RunningSim& sim, const std::string& key) {
    const bool isPress = key.compare(0, 6, "press ") == 0;
    const std::string report = "GPIO button " + key.substr(6) + " held";
    for (int attempt = 0; attempt < 2; ++attempt) {
      const size_t seen = isPress ? countOf(sim.log(), report) : 0;
      if (sim.command(key) != key + " ok") return false;
      if (!isPress || RunningSim::waitFor([&] { return countOf(sim.log(), report) > seen; }, 3000)) return true;
    }
    return false;
  }
  // Started and ready: the supervisor runs (after the remote group, when that starts at boot).
  std::unique_ptr<RunningSim> start(size_t run) {
    auto sim = std::make_unique<RunningSim>(root);
    EXPECT_TRUE(RunningSim::waitFor([&] { return countOf(sim->log(), "Timer thread started") == run; }));
    return sim;
  }

  TempDir dir;
  std::string root = dir.path() + "/station";
};

TEST_F(MenuStation, EverySettingChangedOnThePanelSurvivesARestart) {
  // The remote group starts with the station, so that local use is a change.
  std::filesystem::create_directories(host("/opt/set"));
  writeFile(host("/opt/set/setup.txt"), "EnableFFT: 1\n");

  {
    std::unique_ptr<RunningSim> sim = start(1);
    int menuSel = 0;
    for (const Setting& s : kSettings) {
      EXPECT_FALSE(fileHolds(s)) << s.name << " holds its line before it was changed";
      std::vector<std::string> keys = {"press 5"};  // SET: the list
      for (; menuSel < s.entry; ++menuSel) keys.push_back("press 4");
      keys.push_back("press 6");  // ENTER: the editor
      keys.insert(keys.end(), s.edit.begin(), s.edit.end());
      for (const std::string& key : keys) ASSERT_TRUE(operate(*sim, key)) << s.name << ": " << key;
      const size_t runs = s.doneWhenRun ? countOf(commands(), s.doneWhenRun) : 0;
      ASSERT_TRUE(operate(*sim, "press 6")) << s.name;  // ENTER: confirm
      if (s.doneWhenRun) {
        EXPECT_TRUE(RunningSim::waitFor([&] { return countOf(commands(), s.doneWhenRun) > runs; })) << s.name;
      }
      keys = s.after;
      keys.push_back("press 1");  // back to the main screen
      for (const std::string& key : keys) ASSERT_TRUE(operate(*sim, key)) << s.name << ": " << key;
      EXPECT_TRUE(RunningSim::waitFor([&] { return fileHolds(s); })) << s.name << ": " << s.line;
    }
    ASSERT_EQ(sim->command("key F12"), "key F12 ok");
    ASSERT_EQ(sim->waitExit(), 0);
  }

  // Restarted: the station writes its setup from what it read (F11), and stops.
  {
    std::unique_ptr<RunningSim> sim = start(2);
    const size_t saves = countOf(sim->log(), "INFO Save setup");
    ASSERT_EQ(sim->command("key F11"), "key F11 ok");
    EXPECT_TRUE(RunningSim::waitFor([&] { return countOf(sim->log(), "INFO Save setup") > saves; }));
    ASSERT_EQ(sim->command("key F12"), "key F12 ok");
    ASSERT_EQ(sim->waitExit(), 0);
    // In local use the remote group did not start again.
    EXPECT_EQ(countOf(sim->log(), "Cat.c start"), 1u);
  }
  for (const Setting& s : kSettings) EXPECT_TRUE(fileHolds(s)) << s.name << ": " << s.line;
}

}  // namespace
}  // namespace varno::test
