// The real shell: exit statuses, printed lines, and the end of a command that
// outlives its time limit or the station.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/shell.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// Processes whose command line holds text (the test's own directory, unique to it).
int processesWith(const std::string& text) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string cmdline = readFile(entry.path().string() + "/cmdline");
    n += cmdline.find(text) != std::string::npos ? 1 : 0;
  }
  return n;
}

TEST(SystemShell, StatusesAndLines) {
  EXPECT_EQ(plat::shellRun("exit 0"), 0);
  EXPECT_EQ(plat::shellRun("exit 3"), 3);
  std::vector<std::string> lines;
  EXPECT_TRUE(plat::shellReadLines("printf '47.2\\ntemp=45.6\\047C\\nlast'", lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"47.2", "temp=45.6'C", "last"}));
}

// A hung site program is ended at its limit, with whatever it started (the
// pipe of readLines stays open while a child of it lives).
TEST(SystemShell, ACommandPastItsLimitIsEndedWithItsChildren) {
  TempDir dir;
  const std::string marker = dir.path() + "/survived";
  plat::LogCapture log;
  struct Case {
    bool reads;
    std::string command;
  };
  const Case cases[] = {
      {false, "sleep 30; touch " + marker},
      {true, "echo first; (sleep 30; touch " + marker + ") & sleep 30"},
      {true, "trap '' TERM; echo first; sleep 30; touch " + marker},  // deaf to SIGTERM
  };
  for (const Case& c : cases) {
    if (c.reads) {
      std::vector<std::string> lines;
      EXPECT_FALSE(plat::shellReadLines(c.command, lines, 300ms)) << c.command;
      EXPECT_EQ(lines, std::vector<std::string>{"first"}) << c.command;
    } else {
      EXPECT_EQ(plat::shellRun(c.command, 300ms), -1) << c.command;
    }
    EXPECT_TRUE(log.contains(c.command + " still running past its time limit: ended", plat::LogLevel::Err));
  }
  // Nothing of them is left to finish its work later.
  EXPECT_EQ(processesWith(marker), 0);
}

TEST(SystemShell, TheStopEndsWhatStillRuns) {
  TempDir dir;  // named in the commands, so that they can be found
  plat::LogCapture log;
  const std::string running = "sleep 60 # " + dir.path(), reading = "sleep 61 # " + dir.path();
  int status = 0;
  bool read = true;
  std::thread runner([&] { status = plat::shellRun(running, 120s); });
  std::thread reader([&] {
    std::vector<std::string> lines;
    read = plat::shellReadLines(reading, lines, 120s);
  });
  ASSERT_TRUE(pollUntil([&] { return processesWith(dir.path()) == 2; }));
  plat::endShellCommands();
  runner.join();
  reader.join();
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(read);
  EXPECT_TRUE(log.contains(running + " ended by the stop", plat::LogLevel::Info));
  EXPECT_EQ(processesWith(dir.path()), 0);
  EXPECT_EQ(plat::shellRun("exit 0"), 0) << "later commands run as usual";
}

}  // namespace
}  // namespace varno::test
