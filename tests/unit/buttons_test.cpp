// The push-button scanner: debounce, one button at a time, short press on
// release, long press and auto-repeat timed on the clock it is given.
#include <gtest/gtest.h>

#include <atomic>
#include <utility>
#include <vector>

#include "ui/buttons.h"

namespace varno::test {
namespace {

// Six lines, one bit per button, high while released. Button b pulls bit b-1 low.
constexpr unsigned kAllReleased = 0x3F;
constexpr double kPollS = 0.002;
// The long-press threshold is passed to every scan.
constexpr double kLongPressS = 0.5;

// Clears bit b-1 for each listed button. For example {1,5} gives 0x3F with bits 0 and 4 cleared,
// which is 0x2E.
unsigned pressedLines(std::initializer_list<int> buttons) {
  unsigned lines = kAllReleased;
  for (int b : buttons) lines &= ~(1u << (b - 1));
  return lines;
}

// A scanner polled every 2 ms, recording every event it dispatches.
class Panel {
 public:
  // The scanner dispatches through record and shares keyFlags_. repeat_ is what the dispatch
  // returns for held events, and 0 asks for no repeat.
  explicit Panel(int repeat = 0)
      : repeat_(repeat), scanner_([this](int b, int h) { return record(b, h); }, keyFlags_) {}

  // Polls n times with the same lines.
  void poll(unsigned lines, int n = 1) {
    for (int i = 0; i < n; ++i) {
      scanner_.scan(lines, now_, kLongPressS);
      // The clock advances after each scan, so the first scan sees 100.0.
      now_ += kPollS;
    }
  }
  // Polls for the given time.
  void pollFor(unsigned lines, double seconds) { poll(lines, static_cast<int>(seconds / kPollS + 0.5)); }

  struct Event {
    int button;
    int held;
    double at;
    // Equality ignores the time, so expected lists can give 0 for `at`.
    bool operator==(const Event& o) const { return button == o.button && held == o.held; }
  };
  std::vector<Event> events;
  std::atomic<uint8_t>& keyFlags() { return keyFlags_; }
  const ButtonScanner& scanner() const { return scanner_; }
  double now() const { return now_; }

 private:
  int record(int button, int held) {
    events.push_back({button, held, now_});
    // Short presses (held 0) always return 0. Held events return repeat_, which decides whether
    // auto-repeat follows.
    return held ? repeat_ : 0;
  }
  int repeat_;
  double now_ = 100.0;
  std::atomic<uint8_t> keyFlags_{0};
  ButtonScanner scanner_;
};

// A change needs six matching reads. After five pressed reads state(3) is still 1, and the sixth
// makes it 0. The event comes only after six released reads, with held 0.
TEST(Buttons, ShortPressIsReportedOnReleaseAfterDebounce) {
  Panel p;
  p.poll(kAllReleased, 3);
  p.poll(pressedLines({3}), 5);
  EXPECT_EQ(p.scanner().state(3), 1) << "five differing reads are not enough";
  p.poll(pressedLines({3}), 1);
  EXPECT_EQ(p.scanner().state(3), 0);
  p.pollFor(pressedLines({3}), 0.1);
  EXPECT_TRUE(p.events.empty()) << "nothing on press";
  p.poll(kAllReleased, 6);
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0], (Panel::Event{3, 0, 0}));
}

// Three pressed reads spread through the bounce plus three steady ones make the six. The bounce on
// release likewise yields one event.
TEST(Buttons, BounceCountsTowardsTheChangeAndNeverDoublesAPress) {
  Panel p;
  p.poll(kAllReleased);
  // Contacts bouncing: the count is not reset when the line returns.
  for (int i = 0; i < 3; ++i) {
    p.poll(pressedLines({2}));
    p.poll(kAllReleased);
  }
  p.poll(pressedLines({2}), 3);
  EXPECT_EQ(p.scanner().state(2), 0);
  p.pollFor(pressedLines({2}), 0.1);
  for (int i = 0; i < 3; ++i) {
    p.poll(kAllReleased);
    p.poll(pressedLines({2}));
  }
  p.poll(kAllReleased, 6);
  EXPECT_EQ(p.events, (std::vector<Panel::Event>{{2, 0, 0}}));
}

// While button 1 is down, button 5 stays at state 1. Once 1 is released, the same seven reads
// release 1 and register 5. The events come in order, 1 then 5.
TEST(Buttons, SecondButtonWaitsUntilTheFirstIsReleased) {
  Panel p;
  p.poll(kAllReleased);
  p.pollFor(pressedLines({1}), 0.05);
  p.pollFor(pressedLines({1, 5}), 0.1);
  EXPECT_EQ(p.scanner().state(5), 1);
  p.poll(pressedLines({5}), 7);  // button 1 let go, button 5 still down
  EXPECT_EQ(p.scanner().state(1), 1);
  EXPECT_EQ(p.scanner().state(5), 0);
  p.poll(kAllReleased, 7);
  EXPECT_EQ(p.events, (std::vector<Panel::Event>{{1, 0, 0}, {5, 0, 0}}));
}

// The held event 0x08 arrives about kLongPressS after debounce completes. Because the dispatch
// returned 0, no repeat follows and no short press comes on release.
TEST(Buttons, LongPressFiresOnceWhenTheDispatchDoesNotRepeat) {
  Panel p(0);
  p.poll(kAllReleased);
  p.poll(pressedLines({4}), 6);
  const double pressed = p.now();
  p.pollFor(pressedLines({4}), 2.0);
  p.poll(kAllReleased, 7);
  ASSERT_EQ(p.events.size(), 1u) << "no short press after a held event";
  EXPECT_EQ(p.events[0].button, 4);
  EXPECT_EQ(p.events[0].held, 0x08);
  EXPECT_NEAR(p.events[0].at - pressed, kLongPressS, 3 * kPollS);
}

// After the long press at 0.5 s, events with held 0x20 follow every 0.1 s through the fifteenth
// event and every 0.02 s from the sixteenth on.
TEST(Buttons, RepeatEveryTenthThenEveryFiftiethFromTheSixteenthEvent) {
  Panel p(1);
  p.poll(kAllReleased);
  p.poll(pressedLines({6}), 6);
  const double pressed = p.now();
  p.pollFor(pressedLines({6}), 2.3);
  ASSERT_GE(p.events.size(), 20u);
  EXPECT_NEAR(p.events[0].at - pressed, kLongPressS, 3 * kPollS);
  for (size_t i = 1; i < 20; ++i) {
    const double expected = i <= 14 ? 0.1 : 0.02;
    EXPECT_NEAR(p.events[i].at - p.events[i - 1].at, expected, 2 * kPollS) << "event " << i + 1;
    EXPECT_EQ(p.events[i].held, 0x20);
  }
  // Releasing resets the count: the next hold starts again with the long press.
  p.poll(kAllReleased, 7);
  const size_t before = p.events.size();
  p.poll(pressedLines({6}), 6);
  p.pollFor(pressedLines({6}), 0.65);
  // 0.65 s of hold gives the long press at 0.5 s and one repeat 0.1 s later, which makes two
  // events.
  ASSERT_EQ(p.events.size(), before + 2);
  EXPECT_NEAR(p.events[before + 1].at - p.events[before].at, 0.1, 2 * kPollS);
}

// Bit 0 of keyFlags is still clear 0.3 s into the hold and set by 0.4 s, before the long press at
// 0.5 s.
TEST(Buttons, KeyFlagWarnsOfTheComingLongPress) {
  Panel p;
  p.poll(kAllReleased);
  p.poll(pressedLines({2}), 6);
  p.pollFor(pressedLines({2}), kLongPressS - 0.2);
  EXPECT_EQ(p.keyFlags() & 1, 0);
  p.pollFor(pressedLines({2}), 0.1);
  EXPECT_EQ(p.keyFlags() & 1, 1);
}

}  // namespace
}  // namespace varno::test
