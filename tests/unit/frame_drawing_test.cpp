// The supervisor's frames drawn changed-only: the screen after every tick is,
// pixel for pixel, the screen a whole redraw gives, and a frame in which
// nothing moved copies nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "link/errors.h"
#include "main/supervisor.h"
#include "platform/clock.h"
#include "station/works.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "ui/fb.h"
#include "ui/keys.h"
#include "ui/screens.h"
#include "ui/text.h"

namespace varno::test {
namespace {

constexpr int kShortPress = 0;

// Every font slot the station loads (the PT Sans ones through the root's
// links), and no other: slots an earlier test left loaded would draw in one
// run and not in the next.
void loadStationFonts() {
  const char* sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const char* bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  TTFUnloadAll();
  TTFLoad(bold, 24, 0);
  TTFLoad(sans, 22, 1);
  TTFLoad("/opt/fonts/PTS55F_W.ttf", 22, 2);
  TTFLoad("/opt/fonts/PTS75F_W.ttf", 24, 4);
  TTFLoad(sans, 8, 5);
  TTFLoad(sans, 14, 6);
  TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 24, 7);
  TTFLoad(sans, 20, 8);
  TTFLoad(sans, 30, 9);
  TTFLoad(sans, 18, 10);
  TTFLoad(bold, 21, 11);
}

// A station ready for ticks on a screen in memory, in the working directory
// that holds its pictures, with the date held still.
class TickedStation {
 public:
  TickedStation() {
    if (getcwd(savedDirectory, sizeof savedDirectory) == nullptr) savedDirectory[0] = '\0';
    EXPECT_EQ(chdir(station.host("/opt/Varno").c_str()), 0);
    loadStationFonts();
    readyForTicks(w, mem.fb, plots);
    w.errorsMasked = 0;
    w.enablePwrPeak = 1;
    w.meterPage = 1;
    std::snprintf(w.stationName, sizeof w.stationName, "%s", "IK0XYZ");
    w.reloadBg = 1;  // the first tick loads the meter picture
  }
  ~TickedStation() {
    TTFUnloadAll();
    if (savedDirectory[0] && chdir(savedDirectory) != 0) std::perror("chdir back");
  }
  void tick() {
    timerTick(w, st);
    timerCountdowns(w, 40);
    drainCommandRing(w);
  }

  SimStation station;
  Works& w = station.works();
  MemoryScreen mem;
  PlotBuffers plots{};
  TimerState st;
  char savedDirectory[4096] = {};
};

struct ScriptStep {
  const char* what;
  int ticks;
  std::function<void(Works&, int tick)> before;  // before each tick of the step
};

int64_t nowSeconds() { return static_cast<int64_t>(plat::nowMs() / 1000); }

const std::vector<ScriptStep>& script() {
  const auto once = [](std::function<void(Works&)> action) {
    return [action](Works& w, int tick) {
      if (tick == 0) action(w);
    };
  };
  const auto press = [once](int button) { return once([button](Works& w) { DecodeTasto(w, button, kShortPress); }); };
  static const std::vector<ScriptStep> steps = {
      {"start", 3, nullptr},
      {"carrier rises", 6,
       [](Works& w, int t) {
         w.pwrFwd = 8.0f + 7.5f * t;
         w.pwrPeakIn = w.pwrFwd + 4;
         w.pwrRefl = 0.5f + t;
         w.pwrIn = 1.0f + 0.3f * t;
         w.swr = 1.1f + 0.15f * t;
       }},
      {"carrier steady", 3, nullptr},
      {"carrier ends", 5,
       [](Works& w, int) {
         w.pwrFwd = 0;
         w.pwrPeakIn = 0;
         w.pwrRefl = 0;
         w.pwrIn = 0;
         w.swr = 1.0f;
       }},
      {"error raised", 3, once([](Works& w) { AddErrore(w, 1); })},
      {"more errors", 3, once([](Works& w) { for (int code : {4, 9, 10, 17, 18, 20}) AddErrore(w, code); })},
      {"errors cleared", 3, once([](Works& w) { for (int code : {1, 4, 9, 10, 17, 18, 20}) DeleteErrore(w, code); })},
      {"next meter page", 3, press(6)},
      {"carrier on the reflected page", 4, [](Works& w, int t) { w.pwrFwd = 20.0f + 5 * t; w.pwrRefl = 1.0f + t; }},
      {"SWR page", 3, press(6)},
      {"drive page", 3, press(6)},
      {"spectrum page", 3, press(6)},
      {"back to the meters", 3, [](Works& w, int t) { if (t == 0) { w.meterPage = 0; DecodeTasto(w, 6, kShortPress); } }},
      {"parameter menu", 3, press(5)},
      {"menu down", 2, press(4)},
      {"menu closed", 3, press(1)},
      {"tuner screen", 3, press(4)},
      {"tuner screen closed", 3, press(1)},
      {"attenuator key", 3, press(2)},
      {"fatal error banner", 3, once([](Works& w) {
         std::snprintf(w.fatalText, sizeof w.fatalText, "%s", "micro not answering");
         w.fatalError = 1;
       })},
      {"banner cleared", 3, once([](Works& w) { w.fatalError = -1; })},
      {"screen saver", 4, once([](Works& w) {
         w.saveScreenIdx = 0;
         w.startTime = nowSeconds() - 6 * 60;
       })},
      {"a key ends the saver", 4, press(3)},
      {"carrier after the saver", 4, [](Works& w, int t) { w.pwrFwd = 30.0f - 6 * t; w.pwrPeakIn = 35; }},
  };
  return steps;
}

struct Recorded {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::string> labels;
};

Recorded runScript(bool changedOnly) {
  setChangedOnlyDrawing(changedOnly);
  TickedStation s;
  Recorded out;
  for (const ScriptStep& step : script()) {
    for (int t = 0; t < step.ticks; ++t) {
      if (step.before) step.before(s.w, t);
      s.tick();
      out.frames.push_back(s.mem.screen);
      out.labels.push_back(std::string(step.what) + ", tick " + std::to_string(t));
    }
  }
  setChangedOnlyDrawing(true);
  return out;
}

TEST(FrameDrawing, ChangedOnlyFramesAreTheWholeFramesPixelForPixel) {
  plat::fixWallClock(1781000000);  // both runs draw the same date
  const Recorded whole = runScript(false);
  const Recorded changed = runScript(true);
  plat::fixWallClock(0);
  ASSERT_EQ(whole.frames.size(), changed.frames.size());
  // The script moves the screen: a comparison of still frames would prove nothing.
  size_t moves = 0;
  for (size_t i = 1; i < whole.frames.size(); ++i) moves += whole.frames[i] != whole.frames[i - 1];
  EXPECT_GT(moves, 25u);
  const uint32_t width = 800;
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    const std::vector<uint8_t>& a = whole.frames[i];
    const std::vector<uint8_t>& b = changed.frames[i];
    if (a == b) continue;
    size_t first = 0;
    while (first < a.size() && a[first] == b[first]) ++first;
    const size_t pixel = first / 4;
    ADD_FAILURE() << whole.labels[i] << ": differs first at x " << pixel % width << ", y " << pixel / width;
    break;
  }
}

class StillFrames : public ::testing::Test {
 protected:
  StillFrames() {
    setChangedOnlyDrawing(true);
    plat::fixWallClock(1781000000);  // the status line's date stays
  }
  ~StillFrames() override { plat::fixWallClock(0); }
  TickedStation s;
};

TEST_F(StillFrames, NothingMovedNothingCopied) {
  for (int i = 0; i < 3; ++i) s.tick();
  EXPECT_TRUE(s.mem.fb.notes.damage.empty());
}

// A moving needle redraws the meter, not the captions nor the error strip.
TEST_F(StillFrames, AMovingNeedleLeavesTheStripAlone) {
  AddErrore(s.w, 1);
  s.tick();
  s.tick();
  for (int t = 0; t < 3; ++t) {
    s.w.pwrFwd = 10.0f + 10 * t;
    s.tick();
    ASSERT_FALSE(s.mem.fb.notes.damage.empty());
    for (const PixelRect& r : s.mem.fb.notes.damage) {
      EXPECT_LE(r.y1, 370) << "from " << r.x0 << "," << r.y0 << " to " << r.x1 << "," << r.y1;
      EXPECT_LT(r.x1, 420) << "the right meter did not move";
    }
  }
}

}  // namespace
}  // namespace varno::test
