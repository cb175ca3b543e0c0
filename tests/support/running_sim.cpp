/*
 * Starts the simulator binary as a child process on a station root and drives it through files.
 * Commands go to the simulated panel file and their acknowledgements are looked for in the panel
 * log, while readiness is read from the station log. Construction blocks until the keyboard loop
 * line appears or 30 s pass. The destructor terminates and reaps the child unless waitExit saw it
 * exit normally.
 */
#include "tests/support/running_sim.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <vector>

#include "platform/clock.h"

extern char** environ;

namespace varno::test {

RunningSim::RunningSim() : dir_(std::make_unique<TempDir>()), root_(dir_->path() + "/station") { start(); }

RunningSim::RunningSim(const std::string& root) : root_(root) { start(); }

void RunningSim::start() {
  const std::string binary = VARNO_SIM_BINARY;
  std::vector<std::string> args = {binary, "--root", root_, "--quick"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's output is discarded; its log is read from the root instead.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // If the spawn fails, pid_ stays -1, so the destructor sends no signal and the readiness wait
  // just times out.
  if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Ready when the main screen is up (the keyboard worker starts with it).
  const size_t before = log().size();
  waitFor([&] { return log().find("Continuous keyboard loop started", before) != std::string::npos; }, 30000);
}

RunningSim::~RunningSim() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool RunningSim::waitFor(const std::function<bool()>& done, unsigned ms) {
  // Checks every 20 ms and once more at the deadline, so a wait of 0 ms still checks once.
  for (unsigned t = 0; t < ms; t += 20) {
    if (done()) return true;
    plat::sleepMs(20);
  }
  return done();
}

std::string RunningSim::command(const std::string& line) {
  const size_t before = acks().size();
  { std::ofstream(root_ + "/sim/panel") << line << "\n"; }
  std::string ack;
  waitFor([&] {
    const std::string all = acks();
    // Matches only at the start of a line written after this command; the acknowledgement is that
    // whole line. If none arrives within 10 s, an empty string is returned.
    for (size_t at = all.find(line, before); at != std::string::npos; at = all.find(line, at + 1)) {
      if (at != 0 && all[at - 1] != '\n') continue;
      ack = all.substr(at, all.find('\n', at) - at);
      return true;
    }
    return false;
  });
  return ack;
}

int RunningSim::waitExit(unsigned ms) {
  int status = -1;
  waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms);
  // exited_ is set only for a normal exit; otherwise the destructor still sends SIGTERM.
  exited_ = WIFEXITED(status);
  return exited_ ? WEXITSTATUS(status) : -1;
}

}  // namespace varno::test
