// Frame buffer: opening the screen, the pixel stores and the primitives.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fbdev.h"
#include "platform/log.h"
#include "sim/memory_fb.h"
#include "station/works.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "ui/display_lock.h"
#include "ui/fb.h"

namespace varno::test {
namespace {

using plat::LogCapture;
using plat::LogLevel;
using Points = std::set<std::pair<int, int>>;

// The pixels of a 32-bit screen that hold a non-zero byte.
Points drawn(MemoryScreen& s) {
  Points p;
  for (uint32_t y = 0; y < s.fb.height; ++y)
    for (uint32_t x = 0; x < s.fb.width; ++x)
      if (s.at(x, y)[0] || s.at(x, y)[1] || s.at(x, y)[2]) p.insert({int(x), int(y)});
  return p;
}

TEST(FbPixelStore, StoresEachScreenFormat) {
  struct Case {
    uint32_t pixelSize;
    int r, g, b;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {4, 255, 0, 0, {0x00, 0x00, 0xFF, 0x00}},
      {4, 10, 20, 30, {30, 20, 10, 0x00}},
      {2, 255, 255, 255, {0xFF, 0xFF}},
      {2, 0, 255, 0, {0xE0, 0x07}},
      {2, 255, 0, 0, {0x00, 0xF8}},
      {2, 0, 0, 255, {0x1F, 0x00}},
      {3, 255, 255, 255, {0xAA, 0xAA, 0xAA}},  // 3-byte pixels are not drawn
      {1, 255, 255, 255, {0xAA}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pixel(4, 0xAA);
    storePixel(pixel.data(), c.pixelSize, c.r, c.g, c.b);
    pixel.resize(c.bytes.size());
    EXPECT_EQ(pixel, c.bytes) << "pixel size " << c.pixelSize << " colour " << c.r << "," << c.g << "," << c.b;
  }
}

TEST(FbDraw, LinePlotsBresenhamPoints) {
  struct Case {
    int x0, y0, x1, y1;
    Points points;
  } cases[] = {
      {5, 5, 5, 5, {}},
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {2, 2, 2, 5, {{2, 2}, {2, 3}, {2, 4}, {2, 5}}},
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {4, 0, 0, 4, {{4, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 4}}},
  };
  for (const Case& c : cases) {
    MemoryScreen s(16, 16);
    DrawLine(c.x0, c.y0, c.x1, c.y1, 255, 255, 255, &s.fb, 0);
    EXPECT_EQ(drawn(s), c.points) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
  }
}

TEST(FbDraw, LineClipsByByteOffset) {
  MemoryScreen s(16, 16);
  // Points left of the screen on row 0 and above it are dropped.
  DrawLine(-3, 0, 1, 0, 255, 255, 255, &s.fb, 0);
  DrawLine(8, -4, 8, 0, 255, 255, 255, &s.fb, 0);
  EXPECT_EQ(drawn(s), (Points{{0, 0}, {1, 0}, {8, 0}}));

  // Beyond the right edge a point lands on the next row; the very last pixel
  // of the buffer and anything after it are never written.
  MemoryScreen t(16, 16);
  DrawLine(14, 3, 17, 3, 255, 255, 255, &t.fb, 0);
  DrawLine(13, 15, 40, 15, 255, 255, 255, &t.fb, 0);
  EXPECT_EQ(drawn(t), (Points{{14, 3}, {15, 3}, {0, 4}, {1, 4}, {13, 15}, {14, 15}}));
}

TEST(FbDraw, HorizontalLineLeavesOutTheEnd) {
  struct Case {
    int x0, x1;
    Points points;
  } cases[] = {
      {10, 10, {}},
      {10, 12, {{10, 7}, {11, 7}}},
      {12, 10, {}},
      {14, 40, {{14, 7}, {15, 7}}},  // cut at the screen's edge
      {-2, 1, {{0, 7}}},
  };
  for (const Case& c : cases) {
    MemoryScreen s(16, 16);
    DrawHorizontalLine(c.x0, 7, c.x1, 255, 255, 255, &s.fb, 0);
    EXPECT_EQ(drawn(s), c.points) << c.x0 << ".." << c.x1;
  }
  MemoryScreen s(16, 16);
  DrawHorizontalLine(0, 16, 16, 255, 255, 255, &s.fb, 0);
  DrawHorizontalLine(0, -1, 16, 255, 255, 255, &s.fb, 0);
  EXPECT_TRUE(drawn(s).empty());
}

TEST(FbDraw, ArcOverFullTurnClosesTheCircle) {
  MemoryScreen s(200, 200);
  DrawArc(100, 100, 40, 0, 360, 255, 255, 255, &s.fb, 0);
  const Points p = drawn(s);
  // 0 degrees is (140, 100); 359 degrees lies just below it on the screen.
  EXPECT_TRUE(p.count({140, 100}));
  EXPECT_TRUE(p.count({139, 101}) || p.count({140, 101}));
  EXPECT_TRUE(p.count({100, 60}));   // 90 degrees, up
  EXPECT_TRUE(p.count({60, 100}));   // 180 degrees
  EXPECT_TRUE(p.count({100, 140}));  // 270 degrees, down
  for (const auto& [x, y] : p) {
    const double r = std::hypot(x - 100.0, y - 100.0);
    EXPECT_NEAR(r, 40.0, 1.5) << x << "," << y;
  }

  // A single degree draws nothing: the first point only starts the chain.
  MemoryScreen one(200, 200);
  DrawArc(100, 100, 40, 30, 30, 255, 255, 255, &one.fb, 0);
  EXPECT_TRUE(drawn(one).empty());
}

TEST(FbDraw, RectOutlineAndBufferSelection) {
  SimStation station;
  MemoryScreen s(16, 16);
  station.works().fb = &s.fb;
  DrawRect(station.works(), 2, 3, 5, 6, 255, 255, 255);
  Points expected;
  for (int y = 3; y <= 6; ++y) expected.insert({{2, y}, {5, y}});
  for (int x = 2; x < 5; ++x) expected.insert({{x, 3}, {x, 6}});
  EXPECT_EQ(drawn(s), expected);

  // A non-zero toBackground draws into the background buffer instead.
  MemoryScreen t(16, 16);
  DrawLine(0, 0, 3, 0, 255, 0, 0, &t.fb, 1);
  EXPECT_TRUE(drawn(t).empty());
  EXPECT_EQ(t.background[2], 0xFF);
  fbSetBack(&t.fb);
  fbRealize(&t.fb);
  EXPECT_EQ(t.screen, t.background);
}

// Frames of overlapping lines in several colours that change, move, appear,
// vanish and swap places from frame to frame (a seeded script), drawn
// changed-only and drawn whole: the screens are the same after every frame.
TEST(FbFrames, ChangedOnlyEqualsWholeOverOverlappingChangingDrawing) {
  struct Op {
    bool horizontal;
    int x0, y0, x1, y1, colour;
  };
  std::mt19937 random(25);
  auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  // Pairs of overlapping rows in two colours, one pair every other row, and a
  // few lines across them, some running off the screen's sides.
  std::vector<Op> ops;
  for (int k = 0; k < 30; ++k) {
    ops.push_back({true, pick(-5, 60), 2 * k, pick(60, 125), 0, k % 4});
    ops.push_back({true, pick(20, 80), 2 * k, pick(80, 125), 0, (k + 1) % 4});
  }
  for (int k = 0; k < 6; ++k) ops.push_back({false, pick(-10, 130), pick(-5, 65), pick(-10, 130), pick(-5, 65), k % 4});
  std::vector<std::vector<Op>> frames;
  for (int f = 0; f < 80; ++f) {
    if (pick(0, 1) == 0) {  // a pair drawn the other way round
      const size_t k = size_t(pick(0, 29));
      std::swap(ops[2 * k], ops[2 * k + 1]);
    }
    if (pick(0, 2) == 0) {  // a row moves along
      Op& op = ops[size_t(pick(0, 59))];
      op.x0 = pick(-5, 60);
      op.x1 = pick(60, 125);
    }
    if (pick(0, 5) == 0) {  // a line across moves
      Op& op = ops[size_t(pick(60, 65))];
      op = {false, pick(-10, 130), pick(-5, 65), pick(-10, 130), pick(-5, 65), op.colour};
    }
    std::vector<Op> frame = ops;
    if (pick(0, 4) == 0) frame.erase(frame.begin() + pick(0, 65));  // one left out for a frame
    frames.push_back(frame);
  }
  const int colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  auto screens = [&](bool changedOnly) {
    setChangedOnlyDrawing(changedOnly);
    MemoryScreen s(120, 60);
    for (size_t i = 0; i < s.background.size(); ++i) s.background[i] = static_cast<uint8_t>(i * 7 / 3);
    std::vector<std::vector<uint8_t>> shown;
    for (const std::vector<Op>& frame : frames) {
      fbBeginFrame(&s.fb);
      for (const Op& op : frame) {
        const int* c = colours[op.colour];
        if (op.horizontal)
          DrawHorizontalLine(op.x0, op.y0, op.x1, c[0], c[1], c[2], &s.fb, 0);
        else
          DrawLine(op.x0, op.y0, op.x1, op.y1, c[0], c[1], c[2], &s.fb, 0);
      }
      fbRealize(&s.fb);
      shown.push_back(s.screen);
    }
    setChangedOnlyDrawing(true);
    return shown;
  };
  const auto whole = screens(false);
  const auto changed = screens(true);
  for (size_t f = 0; f < frames.size(); ++f) ASSERT_TRUE(whole[f] == changed[f]) << "frame " << f;
}

// fbInit over the simulator's memory screen in several depths.
class FbInitTest : public ::testing::Test {
 protected:
  FbInfo* open(sim::MemoryFbDevice& device) {
    plat::setFbDevice(&device);
    FbInfo* fb = fbInit();
    plat::setFbDevice(&station_.sim().fb());
    return fb;
  }
  SimStation station_;
  LogCapture log_;
};

TEST_F(FbInitTest, OpensScreensOfEachDrawnDepth) {
  struct Case {
    uint32_t width, height, bits, pixelSize;
    std::vector<uint8_t> green;  // (0, 255, 0) as stored
  } cases[] = {{800, 480, 32, 4, {0x00, 0xFF, 0x00, 0x00}}, {320, 240, 16, 2, {0xE0, 0x07}}};
  for (const Case& c : cases) {
    log_.clear();
    sim::MemoryFbDevice device(c.width, c.height, c.bits);
    FbInfo* fb = open(device);
    ASSERT_NE(fb, nullptr) << c.bits;
    const uint32_t line = c.width * c.pixelSize;
    EXPECT_EQ(fb->width, c.width);
    EXPECT_EQ(fb->height, c.height);
    EXPECT_EQ(fb->pixelSize, c.pixelSize);
    EXPECT_EQ(fb->lineSize, line);
    EXPECT_EQ(fb->memSize, line * c.height);
    EXPECT_EQ(fb->screen, device.memory().data());
    EXPECT_TRUE(log_.contains("Pixel size =" + std::to_string(c.pixelSize), LogLevel::Info));
    EXPECT_TRUE(log_.contains("Screen Size x: " + std::to_string(c.width) + ", y: " + std::to_string(c.height) +
                                  ", Pixel Size " + std::to_string(c.pixelSize) + " Line size: " +
                                  std::to_string(line) + ", Mem size: " + std::to_string(line * c.height),
                              LogLevel::Info));
    // The bottom row drawn into back appears on the device after fbRealize.
    DrawHorizontalLine(0, int(c.height) - 1, int(c.width), 0, 255, 0, fb, 0);
    fbRealize(fb);
    const uint8_t* last = device.memory().data() + fb->memSize - c.pixelSize;
    EXPECT_EQ(std::vector<uint8_t>(last, last + c.pixelSize), c.green) << c.bits;
    fbClose(fb);
  }
}

// A Pi's console frame buffer often starts at 16 bits per pixel; the station
// asks for 32 and says plainly when the driver does not give it.
TEST_F(FbInitTest, AsksForThirtyTwoBitsAndSaysWhenItStaysAtSixteen) {
  using Change = sim::MemoryFbDevice::DepthChange;
  struct Case {
    const char* driver;
    Change change;
    uint32_t pixelSize;
    bool warned;
  } const cases[] = {{"takes the depth", Change::Taken, 4, false},
                     {"keeps its depth", Change::Kept, 2, true},
                     {"refuses the request", Change::Refused, 2, true}};
  for (const Case& c : cases) {
    log_.clear();
    sim::MemoryFbDevice device(800, 480, 16, c.change);
    FbInfo* fb = open(device);
    ASSERT_NE(fb, nullptr) << c.driver;
    EXPECT_EQ(fb->pixelSize, c.pixelSize) << c.driver;
    EXPECT_EQ(fb->memSize, 800u * 480u * c.pixelSize) << c.driver;
    EXPECT_EQ(log_.contains("Frame buffer stays at 16 bits per pixel", LogLevel::Err), c.warned) << c.driver;
    EXPECT_FALSE(log_.contains("Unable to change screen data")) << c.driver;
    fbClose(fb);
  }
}

TEST_F(FbInitTest, PaddedRowsOfTheDriverAreFollowed) {
  // 800 pixels of 4 bytes in rows 832 pixels apart, as some drivers align them.
  constexpr uint32_t kStride = 832 * 4;
  sim::MemoryFbDevice device(800, 480, 32, sim::MemoryFbDevice::DepthChange::Kept, kStride);
  FbInfo* fb = open(device);
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->lineSize, 800u * 4);  // the off-screen images stay packed
  EXPECT_EQ(fb->screenLineSize, kStride);
  ASSERT_EQ(device.memory().size(), size_t{kStride} * 480);
  struct Dot {
    int x, y;
  } const dots[] = {{0, 0}, {799, 0}, {0, 1}, {400, 240}, {799, 479}};
  for (const Dot& d : dots) DrawHorizontalLine(d.x, d.y, d.x + 1, 255, 0, 0, fb, 0);
  fbRealize(fb);
  size_t red = 0;
  for (size_t i = 0; i < device.memory().size(); i += 4) red += device.memory()[i + 2] == 0xFF;
  EXPECT_EQ(red, std::size(dots));
  for (const Dot& d : dots)
    EXPECT_EQ(device.memory()[size_t{kStride} * d.y + d.x * 4 + 2], 0xFF) << d.x << "," << d.y;
  fbClose(fb);
}

// A frame that shows only what changed copies its rectangles into the
// driver's padded rows, up to the screen's edges.
TEST_F(FbInitTest, ChangedOnlyFramesFollowPaddedRows) {
  constexpr uint32_t kStride = 832 * 4;
  sim::MemoryFbDevice device(800, 480, 32, sim::MemoryFbDevice::DepthChange::Kept, kStride);
  FbInfo* fb = open(device);
  ASSERT_NE(fb, nullptr);
  struct Dot {
    int x, y;
  };
  auto frame = [fb](std::initializer_list<Dot> dots) {
    fbBeginFrame(fb);
    for (const Dot& d : dots) DrawHorizontalLine(d.x, d.y, d.x + 1, 255, 0, 0, fb, 0);
    fbRealize(fb);
  };
  auto redAt = [&](int x, int y) { return device.memory()[size_t{kStride} * y + x * 4 + 2] == 0xFF; };
  frame({{0, 0}, {799, 479}});  // the first frame is shown whole
  frame({{0, 0}, {798, 479}, {799, 0}});
  ASSERT_FALSE(fb->notes.damage.empty());
  for (const PixelRect& r : fb->notes.damage) EXPECT_LE((r.x1 - r.x0) * (r.y1 - r.y0), 2) << "only the dots";
  EXPECT_TRUE(redAt(0, 0));
  EXPECT_TRUE(redAt(798, 479));
  EXPECT_TRUE(redAt(799, 0));
  EXPECT_FALSE(redAt(799, 479)) << "the dot that moved away is gone";
  size_t paddingWritten = 0;
  for (uint32_t y = 0; y < 480; ++y)
    for (uint32_t b = 800 * 4; b < kStride; ++b) paddingWritten += device.memory()[size_t{kStride} * y + b] != 0;
  EXPECT_EQ(paddingWritten, 0u);
  fbClose(fb);
}

TEST_F(FbInitTest, UnknownDepthIsRefused) {
  sim::MemoryFbDevice device(800, 480, 12);
  EXPECT_EQ(open(device), nullptr);
  EXPECT_TRUE(log_.contains("Unknown pixel format", LogLevel::Err));
}

TEST_F(FbInitTest, FifteenBitScreenIsDrawnWithinItsBuffer) {
  // 15 bits per pixel: two-byte pixels, but the image is 15/16 of rows x line size.
  sim::MemoryFbDevice device(64, 32, 15);
  FbInfo* fb = open(device);
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->memSize, 64u * 32u * 15u / 8u);
  for (int y = 0; y < 32; ++y) DrawHorizontalLine(0, y, 64, 255, 255, 255, fb, 0);
  EXPECT_EQ(fb->back[fb->memSize - 1], 0xFF);
  fbClose(fb);
}

// A drawing thread realises whole frames under the display lock while
// snapshots are taken: each snapshot shows one whole frame. A snapshot before
// the screen is mapped has nothing to show.
TEST_F(FbInitTest, SnapshotsSeeWholeFramesOnly) {
  // A small screen: a whole frame is drawn fast, also under ThreadSanitizer.
  sim::MemoryFbDevice device(160, 96, 32);
  EXPECT_TRUE(device.capture().empty());
  EXPECT_FALSE(device.snapshot(station_.root() + "/early.png"));

  FbInfo* fb = open(device);
  ASSERT_NE(fb, nullptr);
  std::atomic<bool> drawing{true};
  std::thread drawer([&] {
    for (int frame = 0; drawing; ++frame) {
      DisplayLock lock(displayMutex);
      // Two whole-screen frames that differ in every pixel.
      const int level = frame % 2 ? 255 : 0;
      for (uint32_t y = 0; y < fb->height; ++y) DrawHorizontalLine(0, int(y), int(fb->width), level, level, level, fb, 0);
      fbRealize(fb);
    }
  });
  int torn = 0;
  for (int i = 0; i < 100; ++i) {
    const std::vector<uint8_t> shot = device.capture();
    ASSERT_EQ(shot.size(), size_t{fb->memSize});
    for (size_t p = 0; p < shot.size(); p += 4)
      if (shot[p] != shot[0]) {
        ++torn;
        break;
      }
  }
  drawing = false;
  drawer.join();
  EXPECT_EQ(torn, 0) << "snapshots mixing two frames";
  fbClose(fb);
}

}  // namespace
}  // namespace varno::test
