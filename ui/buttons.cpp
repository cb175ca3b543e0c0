/*
 * Turns polled line levels into button events. Each scan first debounces every line, then times
 * pressed buttons with one start time and repeat count shared by all, dispatches held events as
 * thresholds pass, and on a release dispatches a short press unless a held event came first.
 */
#include "ui/buttons.h"

namespace varno {

namespace {
constexpr int kReleased = 1;
constexpr int kNoState = -1;  // before the first poll: the first change is no event
}  // namespace

ButtonScanner::ButtonScanner(Dispatch dispatch, std::atomic<uint8_t>& keyFlags)
    : dispatch_(std::move(dispatch)), keyFlags_(keyFlags) {
  for (int i = 0; i < kPushButtons; ++i) {
    state_[i] = kReleased;
    previous_[i] = kNoState;
  }
}

bool ButtonScanner::othersReleased(int index) const {
  for (int j = 0; j < kPushButtons; ++j)
    if (j != index && state_[j] != kReleased) return false;
  return true;
}

void ButtonScanner::debounce(unsigned lines) {
  for (int i = 0; i < kPushButtons; ++i) {
    const int line = (lines >> i) & 1;
    if (line == state_[i]) continue;  // a bounce back does not reset the count
    // The count resets only when a change is accepted; with kDebounceCount 5, the sixth differing
    // read is accepted, provided every other button is released.
    if (count_[i] < kDebounceCount) {
      ++count_[i];
    } else if (othersReleased(i)) {  // one button at a time
      state_[i] = line;
      count_[i] = 0;
    }
  }
}

bool ButtonScanner::atRest(unsigned lines) const {
  for (int i = 0; i < kPushButtons; ++i)
    if (static_cast<int>((lines >> i) & 1) != kReleased || state_[i] != kReleased) return false;
  return timingMask_ == 0;
}

void ButtonScanner::scan(unsigned lines, double now, double longPress) {
  debounce(lines);
  for (int i = 0; i < kPushButtons; ++i) {
    const unsigned bit = 1u << i;
    const int button = i + 1;
    const bool pressed = state_[i] != kReleased;
    // Only a press seen while nothing is being timed starts the timing, so start_ belongs to that
    // one button.
    if (timingMask_ == 0 && pressed) {
      start_ = now;
      timingMask_ |= bit;
    }
    if ((timingMask_ & bit) && pressed && !(heldMask_ & bit)) {
      // First the long-press time, then repeats 1..14 at 0.1 s, then 0.02 s; e.g. repeats_ 15
      // waits 0.02 s.
      const double threshold = repeats_ == 0 ? longPress : repeats_ <= kSlowRepeats ? kSlowRepeatS : kFastRepeatS;
      const double d = (now - start_) - threshold;
      if (d > -kLongPressWarnS) keyFlags_ |= 0x01;
      if (d > 0) {
        heldMask_ |= bit;
        // A zero result leaves the bit in heldMask_, so no further held events follow and the
        // release sends no short press.
        if (dispatch_(button, static_cast<int>(heldMask_))) {
          heldMask_ &= ~bit;
          ++repeats_;
          start_ = now;
        }
      }
    }
    if (state_[i] != previous_[i]) {
      if (state_[i] == kReleased && !(heldMask_ & bit) && previous_[i] != kNoState) dispatch_(button, 0);
      previous_[i] = state_[i];
      // Timing state is shared, so any release ends the count of repeats.
      if (state_[i] == kReleased) {
        timingMask_ &= ~bit;
        heldMask_ &= ~bit;
        repeats_ = 0;
      }
    }
  }
}

}  // namespace varno
