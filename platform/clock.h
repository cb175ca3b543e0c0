#pragma once
// Monotonic time for every duration and countdown, and the start-up pauses that
// the simulator's quick mode shortens.
#include <cstdint>

namespace varno::plat {

uint64_t nowMs();  // monotonic milliseconds
uint64_t nowUs();  // monotonic microseconds
// Seconds since the epoch, for the date the screen shows. fixWallClock(s)
// with s > 0 holds it at s (two runs of a test then draw the same date);
// 0 gives the system's clock back.
int64_t wallSeconds();
void fixWallClock(int64_t seconds);

void sleepMs(unsigned ms);
void sleepUs(unsigned us);

// A pause of the start-up or closing sequence (splash countdown, worker start
// delays, the closing message).
// In quick mode it lasts a fiftieth of the given time.
void sequencePauseMs(unsigned ms);
void setQuickStart(bool quick);

}  // namespace varno::plat
