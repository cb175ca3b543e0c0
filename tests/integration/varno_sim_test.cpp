// The whole station under varno-sim, and varno on a machine without a display.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "main/setup.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

TEST(VarnoSim, QuickRunLeavesTheSetupFileAndTheRemountCommands) {
  TempDir dir;
  const std::string root = dir.path() + "/station";
  const std::string shot = dir.path() + "/shot.png";
  CommandResult r = runCommand(std::string(VARNO_SIM_BINARY) + " --root " + root + " --quick --seconds 2 --screenshot " + shot);
  ASSERT_EQ(r.status, 0) << r.output;

  std::vector<std::string> lines = splitLines(readFile(root + "/opt/set/setup.txt"));
  ASSERT_EQ(lines.size(), kSetupKeyCount);
  for (size_t i = 0; i < kSetupKeyCount; ++i) EXPECT_EQ(lines[i].rfind(std::string(setupKeyName(i)) + ": ", 0), 0u);

  // Every write of the settings directory is wrapped in the two remounts.
  // Other workers run their own commands meanwhile ("my_temp" every second): look at the mounts.
  std::vector<std::string> cmds;
  for (const std::string& c : splitLines(readFile(root + "/sim/commands.log")))
    if (c.rfind("mount ", 0) == 0) cmds.push_back(c);
  size_t writes = 0;
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (cmds[i] != "mount -o remount defaults,rw /opt/set") continue;
    ++writes;
    ASSERT_LT(i + 1, cmds.size());
    EXPECT_EQ(cmds[i + 1], "mount -v -n -o remount -r /opt/set");
  }
  EXPECT_GE(writes, 1u);
  EXPECT_TRUE(std::filesystem::exists(shot));
  EXPECT_NE(readFile(root + "/sim/varno.log").find("Communicator operations end"), std::string::npos);
}

TEST(VarnoSim, BadArgumentsExplainTheCommandLine) {
  CommandResult r = runCommand(std::string(VARNO_SIM_BINARY) + " --seconds x");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("usage: varno-sim --root DIR"), std::string::npos);
}

// The push-button worker that finds no GPIO block ends the whole process with
// its status, while the other workers run.
TEST(VarnoSim, WithoutAGpioDeviceTheProcessEndsWithStatus8) {
  TempDir dir;
  const std::string root = dir.path() + "/station";
  CommandResult r =
      runCommand("timeout 60 " + std::string(VARNO_SIM_BINARY) + " --root " + root + " --quick --seconds 30 --no-sim gpio");
  EXPECT_EQ(r.status, 8) << r.output;
  EXPECT_NE(readFile(root + "/sim/varno.log").find("can't open /dev/mem"), std::string::npos);
}

TEST(Varno, WithoutAFrameBufferItExitsWithAClearMessage) {
  if (std::filesystem::exists("/dev/fb0")) GTEST_SKIP() << "this machine has a frame buffer";
  CommandResult r = runCommand(VARNO_BINARY);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("cannot open the frame buffer /dev/fb0"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace varno::test
