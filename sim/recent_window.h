#pragma once
// What a simulator keeps in memory of the exchanges it saw, for the tests and
// tools that watch it: the latest ones only, so that a run of days does not
// grow without end (the simulators' logs on disk keep every exchange).
#include <cstddef>
#include <deque>
#include <vector>

namespace varno::sim {

template <typename T>
class RecentWindow {
 public:
  // The amplifier's micro is polled about 60 times a second: this is over half
  // a minute of its exchanges, more than any test watches, and small enough
  // (about 100 kB a window) that a simulated station's size is steady after
  // its first minute, so that a soak sees the station's own memory.
  static constexpr size_t kKept = 2000;

  void push(T item) {
    items_.push_back(std::move(item));
    if (items_.size() > kKept) {
      items_.pop_front();
      ++dropped_;
    }
  }
  // Every item pushed since the last clear, those no longer kept included.
  size_t total() const { return dropped_ + items_.size(); }
  // The kept items, oldest first.
  std::vector<T> items() const { return {items_.begin(), items_.end()}; }
  typename std::deque<T>::const_iterator begin() const { return items_.begin(); }
  typename std::deque<T>::const_iterator end() const { return items_.end(); }
  void clear() {
    items_.clear();
    dropped_ = 0;
  }

 private:
  std::deque<T> items_;
  size_t dropped_ = 0;
};

}  // namespace varno::sim
