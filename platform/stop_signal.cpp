#include "platform/stop_signal.h"

#include <atomic>
#include <csignal>
#include <iterator>

namespace varno::plat {
namespace {

// Written by the handler, so it must be lock-free.
std::atomic<int> g_pending{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSignals[] = {SIGTERM, SIGINT};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

extern "C" void onStopSignal(int signal) { g_pending.store(signal); }

}  // namespace

StopSignals::StopSignals() {
  g_pending = 0;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // The second signal of a kind takes the default action: the process ends.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

int StopSignals::take() { return g_pending.exchange(0); }

const char* stopSignalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace varno::plat
