#include "platform/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/clock.h"
#include "platform/log.h"

extern char** environ;

namespace varno::plat {
namespace {

// A command ended by a deadline gets this long to go after SIGTERM before SIGKILL.
constexpr uint64_t kTermGraceMs = 1000;
constexpr int kWaitStepMs = 10;

class SystemShell final : public Shell {
 public:
  int run(const std::string& command, ShellLimit limit) override {
    const pid_t pid = spawn(command, -1);
    if (pid < 0) return -1;
    const int status = finish(command, pid, plat::nowMs() + static_cast<uint64_t>(limit.count()));
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool readLines(const std::string& command, std::vector<std::string>& lines, ShellLimit limit) override {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t pid = spawn(command, out[1]);
    close(out[1]);
    if (pid < 0) {
      close(out[0]);
      return false;
    }
    const uint64_t deadline = plat::nowMs() + static_cast<uint64_t>(limit.count());
    std::string pending;
    char buf[512];
    for (;;) {
      const uint64_t now = plat::nowMs();
      if (now >= deadline || endedByStop(pid)) break;
      pollfd p{out[0], POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, kWaitStepMs * 10)));
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // end of its output
      pending.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        lines.push_back(pending.substr(0, end));
    }
    close(out[0]);
    if (!pending.empty()) lines.push_back(pending);
    return finish(command, pid, deadline) != -1;
  }

  void endAll() override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (pid_t group : running_) kill(-group, SIGTERM);
    ending_.insert(running_.begin(), running_.end());
  }

 private:
  // /bin/sh -c command in a process group of its own, so that a deadline ends
  // what it started too; its standard output goes to out when out >= 0.
  pid_t spawn(const std::string& command, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    // The station's own signal settings are not the command's.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      errno = rc;
      logErr("can't run %s: %s", command.c_str(), std::strerror(rc));
      return -1;
    }
    running_.insert(pid);
    return pid;
  }

  bool endedByStop(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ending_.count(pid) != 0;
  }

  // Waits for the command until the deadline, then ends its group: its wait
  // status, or -1 when it had to be ended (past its deadline or by endAll).
  int finish(const std::string& command, pid_t pid, uint64_t deadline) {
    int status = 0;
    bool termSent = false;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      const uint64_t now = plat::nowMs();
      if (!termSent && (now >= deadline || endedByStop(pid))) {
        if (!endedByStop(pid)) logErr("%s still running past its time limit: ended", command.c_str());
        kill(-pid, SIGTERM);
        termSent = true;
        deadline = now + kTermGraceMs;
      } else if (termSent && now >= deadline) {
        kill(-pid, SIGKILL);
        deadline = UINT64_MAX;
      }
      plat::sleepMs(kWaitStepMs);
    }
    const bool stopped = endedByStop(pid);
    // Whatever it left behind in its group goes with it.
    if (termSent || stopped) kill(-pid, SIGKILL);
    if (stopped) logInfo("%s ended by the stop", command.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(pid);
    ending_.erase(pid);
    return termSent || stopped ? -1 : status;
  }

  std::mutex mutex_;
  std::set<pid_t> running_;  // each the id of its own process group
  std::set<pid_t> ending_;   // ended by endAll, not by their deadline
};

SystemShell g_system;
Shell* g_current = &g_system;

}  // namespace

Shell& shell() { return *g_current; }
void setShell(Shell* replacement) { g_current = replacement ? replacement : &g_system; }

int shellRun(const std::string& command, ShellLimit limit) { return shell().run(command, limit); }
bool shellReadLines(const std::string& command, std::vector<std::string>& lines, ShellLimit limit) {
  return shell().readLines(command, lines, limit);
}
void endShellCommands() { shell().endAll(); }

}  // namespace varno::plat
