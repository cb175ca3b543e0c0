// The simulated shell: commands are logged, rm acts under the root, the site
// programs answer, failures can be injected.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/shell.h"
#include "sim/emulated_shell.h"
#include "sim/recent_window.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

TEST(EmulatedShell, LogsActsUnderTheRootAndAnswers) {
  SimStation station;
  writeFile(station.host("/opt/set/atu_ant1.txt"), "x");
  EXPECT_EQ(plat::shellRun("rm /opt/set/atu_ant1.txt"), 0);
  EXPECT_FALSE(std::filesystem::exists(station.host("/opt/set/atu_ant1.txt")));

  std::vector<std::string> lines;
  ASSERT_TRUE(plat::shellReadLines("my_temp", lines));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_DOUBLE_EQ(std::atof(lines[0].c_str()), 47.2);

  station.sim().shell().setResult("reboot", 1);
  EXPECT_EQ(plat::shellRun("reboot"), 1);
  EXPECT_EQ(splitLines(readFile(station.root() + "/sim/commands.log")),
            (std::vector<std::string>{"rm /opt/set/atu_ant1.txt", "my_temp", "reboot"}));
}

TEST(EmulatedShell, RmNeverLeavesTheRoot) {
  SimStation station;
  TempDir outside;
  const std::string victim = outside.path() + "/victim.txt";
  writeFile(victim, "keep");
  // The same file reached through ".." from the root.
  std::string up;
  for (size_t n = std::count(station.root().begin(), station.root().end(), '/'); n > 0; --n) up += "/..";
  for (const std::string& command : {"rm " + up + victim, "rm -rf /opt/.." + up + outside.path()}) {
    EXPECT_NE(plat::shellRun(command), 0) << command;
    EXPECT_EQ(readFile(victim), "keep") << command;
  }
}

// A long run keeps only the latest commands in memory; the log on disk keeps all.
TEST(EmulatedShell, MemoryKeepsALatestWindowAndTheLogEverything) {
  SimStation station;
  const size_t kept = sim::RecentWindow<std::string>::kKept;
  for (size_t i = 0; i < kept + 5; ++i) plat::shellRun("sync " + std::to_string(i));
  const std::vector<std::string> inMemory = station.sim().shell().commands();
  ASSERT_EQ(inMemory.size(), kept);
  EXPECT_EQ(inMemory.front(), "sync 5");
  EXPECT_EQ(inMemory.back(), "sync " + std::to_string(kept + 4));
  EXPECT_EQ(splitLines(readFile(station.sim().shell().logFile())).size(), kept + 5);
}

// varno-sim asks its simulators to keep fewer exchanges than the tests do.
TEST(EmulatedShell, KeepsAsManyAsItIsToldToKeep) {
  TempDir root;
  sim::EmulatedShell shell(root.path(), 3);
  for (int i = 0; i < 5; ++i) shell.run("sync " + std::to_string(i), plat::kShellLimit);
  EXPECT_EQ(shell.commands(), (std::vector<std::string>{"sync 2", "sync 3", "sync 4"}));
  EXPECT_EQ(splitLines(readFile(shell.logFile())).size(), 5u);
}

}  // namespace
}  // namespace varno::test
