// The service manager stops the station with SIGTERM, a terminal with Ctrl-C:
// both must take the orderly path of F12 (closing screen, every worker joined,
// exit status 0) instead of killing the process mid-write.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "tests/support/running_sim.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace varno::test {
namespace {

struct StopCase {
  int signal;
  const char* logged;
  friend void PrintTo(const StopCase& c, std::ostream* out) { *out << c.logged; }
};

class StopSignal : public ::testing::TestWithParam<StopCase> {};

bool waitFor(const std::string& file, const std::string& text, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (readFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_P(StopSignal, TakesTheOrderlyStop) {
  TempDir dir;
  const std::string root = dir.path() + "/station";
  const std::string log = root + "/sim/varno.log";
  std::string binary = VARNO_SIM_BINARY;
  std::string rootArg = root;
  char* argv[] = {binary.data(), const_cast<char*>("--root"), rootArg.data(), const_cast<char*>("--quick"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, environ), 0);

  const bool started = waitFor(log, "station started", std::chrono::seconds(60));
  kill(pid, started ? GetParam().signal : SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(started) << readFile(log);

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = readFile(log);
  for (const std::string& line : {std::string("Exited by ") + GetParam().logged, std::string("Close.."),
                                 std::string("Communicator operations end"),
                                 std::string("Communicator joined Linear end"), std::string("Closed!")})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(StopCase{SIGTERM, "SIGTERM"}, StopCase{SIGINT, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.logged); });

// A site program that hangs (my_tavo, asked at start-up) is ended by the
// stop, instead of holding the LAN reader, and with it the stop, until its
// time limit.
TEST(StopWithAHungProgram, EndsTheProgram) {
  TempDir dir;
  const std::string root = dir.path() + "/station";
  std::filesystem::create_directories(root + "/sim/hang");
  writeFile(root + "/sim/hang/my_tavo", "");
  RunningSim station(root);
  ASSERT_TRUE(pollUntil([&] { return readFile(root + "/sim/commands.log").find("my_tavo") != std::string::npos; }));
  EXPECT_EQ(station.command("key F12"), "key F12 ok");
  EXPECT_EQ(station.waitExit(), 0);
  EXPECT_NE(station.log().find("simulated shell: my_tavo ended by the stop"), std::string::npos);
}

}  // namespace
}  // namespace varno::test
