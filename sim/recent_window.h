#pragma once
// What a simulator keeps in memory of the exchanges it saw, for the tests and
// tools that watch it: the latest ones only, so that a run of days does not
// grow without end (the simulators' logs on disk keep every exchange).
#include <cstddef>
#include <deque>
#include <vector>

namespace varno::sim {

// How many exchanges a window keeps unless told otherwise: minutes of the
// amplifier micro's polls (about 60 a second), more than any test watches.
constexpr size_t kRecentExchangesKept = 20000;

template <typename T>
class RecentWindow {
 public:
  static constexpr size_t kKept = kRecentExchangesKept;

  explicit RecentWindow(size_t kept = kKept) : kept_(kept) {}

  void push(T item) {
    items_.push_back(std::move(item));
    if (items_.size() > kept_) {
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
  size_t kept_;
  std::deque<T> items_;
  size_t dropped_ = 0;
};

}  // namespace varno::sim
