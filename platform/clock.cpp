/*
 * Steady-clock time for durations, a wall clock that fixWallClock can hold at a set second, and
 * start-up pauses that quick mode shortens.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace varno::plat {
namespace {
std::atomic<bool> g_quick{false};
std::atomic<int64_t> g_fixedWallSeconds{0};
constexpr unsigned kQuickDivisor = 50;
}  // namespace

uint64_t nowMs() { return nowUs() / 1000; }

uint64_t nowUs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t wallSeconds() {
  const int64_t fixed = g_fixedWallSeconds;
  // Only a positive fixed value holds the clock; 0 falls through to the system's clock.
  if (fixed > 0) return fixed;
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void fixWallClock(int64_t seconds) { g_fixedWallSeconds = seconds; }

void sleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void sleepUs(unsigned us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

// In quick mode a 1000 ms pause lasts 20 ms; below 50 ms the integer division makes it 0.
void sequencePauseMs(unsigned ms) { sleepMs(g_quick ? ms / kQuickDivisor : ms); }
void setQuickStart(bool quick) { g_quick = quick; }

}  // namespace varno::plat
