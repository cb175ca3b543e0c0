#pragma once
// The station's run flag (works.running): 1 while the station runs. It reads
// and writes like an atomic int, and it wakes whoever sleeps on it, so that a
// worker with nothing to do sleeps on the flag or on its own descriptor
// instead of waking every few milliseconds to look. The flag dropping to 0,
// and wakeAll() (run conditions changed: the remote group was told to stop),
// end every such wait at once.
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace varno {

class RunFlag {
 public:
  RunFlag() = default;
  RunFlag(const RunFlag&) = delete;
  RunFlag& operator=(const RunFlag&) = delete;

  int load() const { return value_.load(); }
  operator int() const { return value_.load(); }
  void store(int value);
  RunFlag& operator=(int value) {
    store(value);
    return *this;
  }

  // Ends every sleepFor() and Wakeup wait now, so that each sleeper looks at
  // its run conditions again (a setup flag that was cleared, say).
  void wakeAll();

  // Sleeps up to ms, less when the flag drops or wakeAll() is called. True
  // while the flag is set.
  bool sleepFor(unsigned ms);

  // A worker's wake-up on its own descriptor: for as long as it lives, a
  // stop or wakeAll() ends its waits. Make it before the worker's loop looks
  // at its run conditions, so that no stop falls between the look and the wait.
  class Wakeup {
   public:
    explicit Wakeup(RunFlag& flag);
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // poll() on one descriptor that also ends on a stop or wakeAll(). Returns
    // poll's result for that descriptor alone (1 with p.revents set, 0 when
    // the time ran out or the wait was woken, -1 with errno on failure).
    // timeoutMs < 0: no time limit.
    int poll(pollfd& p, int timeoutMs);

   private:
    RunFlag& flag_;
    int fd_;  // eventfd; -1 when none could be made (waits then end every 100 ms)
  };

 private:
  std::atomic<int> value_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;  // counts wakeAll() calls
  std::vector<int> wakeFds_;  // the live Wakeups' eventfds
};

}  // namespace varno
