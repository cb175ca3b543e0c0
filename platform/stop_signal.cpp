#include "platform/stop_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace varno::plat {
namespace {

// Written by the handler, so it must be lock-free.
std::atomic<int> g_pending{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSignals[] = {SIGTERM, SIGINT};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

// The self-pipe the handler writes one byte into, for whoever sleeps on it.
int g_pipe[2] = {-1, -1};

extern "C" void onStopSignal(int signal) {
  g_pending.store(signal);
  const int saved = errno;
  if (g_pipe[1] >= 0) {
    [[maybe_unused]] ssize_t n = write(g_pipe[1], "s", 1);
  }
  errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
  g_pending = 0;
  if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // The second signal of a kind takes the default action: the process ends.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  for (int& end : g_pipe) {
    if (end >= 0) close(end);
    end = -1;
  }
}

int StopSignals::take() {
  char bytes[16];
  while (g_pipe[0] >= 0 && read(g_pipe[0], bytes, sizeof bytes) > 0) {
  }
  return g_pending.exchange(0);
}

int StopSignals::fd() const { return g_pipe[0]; }

const char* stopSignalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace varno::plat
