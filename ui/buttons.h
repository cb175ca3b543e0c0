#pragma once
// The six front-panel push-buttons as events: debounce, short press reported
// on release, long press after the long-press time and auto-repeat while the
// dispatch asks for it. Pure logic: the GPIO worker feeds it the line levels
// and the monotonic time, so tests can drive it with any timing.
#include <atomic>
#include <cstdint>
#include <functional>

namespace varno {

constexpr int kPushButtons = 6;

class ButtonScanner {
 public:
  // Called with the button (1..6) and 0 for a short press, or the mask of held
  // buttons (bit b-1 for button b) for a long-press or repeat event. A non-zero
  // result asks for the event to repeat.
  using Dispatch = std::function<int(int button, int heldMask)>;

  // Debounce: a line must differ from the accepted state on this many reads
  // (not necessarily in a row) before the next differing read is accepted.
  static constexpr int kDebounceCount = 5;
  // Repeat intervals after the long press: kSlowRepeats at kSlowRepeatS, then kFastRepeatS.
  static constexpr int kSlowRepeats = 14;
  static constexpr double kSlowRepeatS = 0.1;
  static constexpr double kFastRepeatS = 0.02;
  // keyFlags bit 0 is raised this long before a long press is due.
  static constexpr double kLongPressWarnS = 0.15;

  ButtonScanner(Dispatch dispatch, std::atomic<uint8_t>& keyFlags);

  // One poll: lines holds the levels of buttons 1..6 in bits 0..5 (1 released,
  // 0 pressed); now is monotonic seconds; longPress the long-press time in seconds.
  void scan(unsigned lines, double now, double longPress);

  // True when every button is released, on its line as in its debounced
  // state, and no press is being timed: until a line changes, another scan
  // finds nothing to do.
  bool atRest(unsigned lines) const;

  // The debounced state of button b (1..6): 1 released, 0 pressed.
  int state(int button) const { return state_[button - 1]; }

 private:
  void debounce(unsigned lines);
  bool othersReleased(int index) const;

  Dispatch dispatch_;
  std::atomic<uint8_t>& keyFlags_;
  int state_[kPushButtons];
  int previous_[kPushButtons];
  int count_[kPushButtons] = {};
  unsigned timingMask_ = 0;  // buttons whose press is being timed
  unsigned heldMask_ = 0;    // buttons that have produced a held event
  double start_ = 0;         // start of the current timing
  int repeats_ = 0;          // held events since the press began
};

}  // namespace varno
