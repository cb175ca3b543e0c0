/*
 * Implements the run flag's wake-ups: a condition variable for sleepFor() and one eventfd per live
 * Wakeup, both guarded by one mutex; dropping the flag to 0 calls wakeAll().
 */
#include "station/run_flag.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/log.h"

namespace varno {

namespace {
// Without an eventfd a wait still ends this often, to look at the flag.
constexpr int kFallbackWaitMs = 100;
}  // namespace

void RunFlag::store(int value) {
  // exchange makes only a change from set to 0 wake the sleepers; storing 0 again, or any non-zero
  // value, wakes nobody.
  const int old = value_.exchange(value);
  if (old != 0 && value == 0) wakeAll();
}

void RunFlag::wakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The generation lets sleepFor() end on wakeAll() while the flag stays set.
  ++generation_;
  const uint64_t one = 1;
  for (int fd : wakeFds_) {
    // A counter that is already non-zero wakes its waiter all the same.
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  }
  changed_.notify_all();
}

bool RunFlag::sleepFor(unsigned ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t generation = generation_;
  // The predicate is tested first, so the call returns at once if the flag is already 0.
  changed_.wait_for(lock, std::chrono::milliseconds(ms),
                    [&] { return value_.load() == 0 || generation_ != generation; });
  return value_.load() != 0;
}

RunFlag::Wakeup::Wakeup(RunFlag& flag) : flag_(flag), fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) {
    plat::logErr("no wake-up descriptor (%s): the worker looks at the run flag every %d ms", std::strerror(errno),
                 kFallbackWaitMs);
    return;
  }
  std::lock_guard<std::mutex> lock(flag_.mutex_);
  flag_.wakeFds_.push_back(fd_);
}

RunFlag::Wakeup::~Wakeup() {
  if (fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(flag_.mutex_);
    std::erase(flag_.wakeFds_, fd_);
  }
  ::close(fd_);
}

int RunFlag::Wakeup::poll(pollfd& p, int timeoutMs) {
  if (fd_ < 0 && (timeoutMs < 0 || timeoutMs > kFallbackWaitMs)) timeoutMs = kFallbackWaitMs;
  // With no eventfd, poll skips the negative descriptor, so only p and the shortened timeout end
  // the wait.
  pollfd fds[2] = {p, {fd_, POLLIN, 0}};
  const int r = ::poll(fds, 2, timeoutMs);
  p.revents = fds[0].revents;
  if (r < 0) return -1;
  if (fds[1].revents & POLLIN) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);  // woken: ready for the next one
  }
  return p.revents ? 1 : 0;
}

}  // namespace varno
