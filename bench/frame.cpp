// One typical main-screen frame: restore the picture, the button strip with
// its twelve captions, 25 other texts, two meters with peak needles, realise.
// Prints the time per frame with and without the glyph cache against the
// floor of the two full-screen copies every frame makes, and the time to load
// a full-screen picture.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "station/works.h"
#include "ui/fb.h"
#include "ui/png.h"
#include "ui/text.h"

namespace varno {
namespace {

using Clock = std::chrono::steady_clock;

// Best of several batches, in microseconds per run: the least disturbed
// figure on a shared machine.
double bestMicros(int batches, int runs, const std::function<void()>& work) {
  // Starts above any real timing, so the first batch always replaces it; every caller passes runs
  // of at least one, so the division below never sees zero.
  double best = 1e300;
  for (int b = 0; b < batches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) work();
    const std::chrono::duration<double, std::micro> took = Clock::now() - start;
    best = std::min(best, took.count() / runs);
  }
  return best;
}

// Draws a 200-pixel meter needle from the pivot (cx, cy), three pixels wide through the horizontal
// offsets of its start. Value 0 to steps sweeps the angle from +0.24 to -0.24 of a half turn. For
// example, value 30 of 60 gives angle zero, and the 15-pixel term leaves the tip near (cx, cy -
// 185).
void needle(FbInfo* fb, int cx, int cy, double value, double steps, int red) {
  const double a = (0.24 - value * 0.48 / steps) * 3.141692653;
  const int tx = static_cast<int>(cx - 200 * std::sin(a) + 15 * std::cos(a + 1.5708463265));
  const int ty = static_cast<int>(cy - 200 * std::cos(a) + 15 * std::sin(a + 1.5708463265));
  for (int d = -1; d <= 1; ++d) DrawLine(cx + d, cy, tx, ty, red, 0, 0, fb, 0);
}

// Six caption pairs, one per button box. Upper captions use font slot 0 and lower ones slot 1,
// with leading spaces for placement. kBoxes holds each box's first and last column across the
// 800-pixel width.
const char* const kUpper[] = {"  MEM", " IN-ATT", "   ANT", "  TUNE", "   SET", "   VIEW "};
const char* const kLower[] = {"BANK1", "  0dB", "     1", " ", " ", "    1"};
const int kUpperX[] = {20, 143, 276, 409, 542, 675};
const int kLowerX[] = {30, 153, 286, 419, 552, 695};
const int kBoxes[][2] = {{0, 130}, {133, 263}, {266, 396}, {399, 529}, {532, 662}, {665, 799}};

// 25 texts of 5 to 30 characters in the status and value fonts.
std::vector<std::string> otherTexts() {
  // The base text is 55 characters long. Text i starts i characters in and is 5 + i long, so the
  // last one, i = 24, ends at character 53 and stays inside it.
  const char* const base = "PA1:35.2C P2:33.0C CPU:48.7C Voltage 13.8V Current 7.2A";
  std::vector<std::string> texts;
  for (int i = 0; i < 25; ++i) texts.emplace_back(base + i, static_cast<size_t>(5 + i));
  return texts;
}

void frame(FbInfo* fb, const std::vector<std::string>& texts, int tick) {
  // Each frame begins by restoring the picture, so drawing from the previous tick does not pile
  // up.
  fbSetBack(fb);
  // Fills the 60-row strip at y 420 to 479 in dark grey, row by row, before the grey box edges go
  // over it.
  for (int y = 420; y < 480; ++y)
    for (const auto& box : kBoxes) DrawHorizontalLine(box[0], y, box[1], 40, 40, 40, fb, 0);
  for (const auto& box : kBoxes) {
    DrawHorizontalLine(box[0] + 1, 420, box[1], 120, 120, 120, fb, 0);
    DrawLine(box[1], 420, box[1], 479, 120, 120, 120, fb, 0);
  }
  for (int i = 0; i < 6; ++i) {
    putString(0, kUpperX[i], 445, kUpper[i], 250, 150, 0, fb, 0, 0, 0, 0);
    putString(1, kLowerX[i], 472, kLower[i], 250, 150, 0, fb, 0, 0, 0, 0);
  }
  // Texts cycle through four of the loaded fonts in three columns 260 pixels apart, 15 pixels
  // lower each time. Text 24 thus lands at y 390, above the strip.
  const int slots[] = {6, 8, 10, 11};
  for (size_t i = 0; i < texts.size(); ++i)
    putString(slots[i % 4], 10 + int(i % 3) * 260, 30 + int(i) * 15, texts[i].c_str(), 255, 255, 255, fb, 0, 0, 0,
              0);
  // Power swings between 5 and 55, so consecutive frames draw moving needles. The black needles at
  // 58 and 9 are the held peaks, and the second meter gets a tenth of the power on the same
  // 60-step scale.
  const double power = 30 + 25 * std::sin(tick * 0.1);
  needle(fb, 210, 260, power, 60, 255);
  needle(fb, 210, 260, 58, 60, 0);
  needle(fb, 588, 260, power / 10, 60, 255);
  needle(fb, 588, 260, 9, 60, 0);
  fbRealize(fb);
}

int run() {
  plat::setTraceToStderr(false);
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
  // The third argument numbers the font slots that frame() passes to putString.
  TTFLoad((dejavu + "DejaVuSans-Bold.ttf").c_str(), 24, 0);
  TTFLoad((dejavu + "DejaVuSans.ttf").c_str(), 22, 1);
  TTFLoad((dejavu + "DejaVuSans.ttf").c_str(), 14, 6);
  TTFLoad((dejavu + "DejaVuSans.ttf").c_str(), 20, 8);
  TTFLoad((dejavu + "DejaVuSans.ttf").c_str(), 18, 10);
  TTFLoad((dejavu + "DejaVuSans-Bold.ttf").c_str(), 21, 11);

  // Three 800 by 480 buffers at four bytes a pixel, 3200 bytes a line, matching the sizes set on
  // fb below.
  std::vector<uint8_t> screen(800 * 480 * 4), back(screen.size()), background(screen.size());
  FbInfo fb;
  fb.width = 800;
  fb.height = 480;
  fb.pixelSize = 4;
  fb.lineSize = 3200;
  fb.memSize = 800 * 480 * 4;
  fb.screen = screen.data();
  fb.back = back.data();
  fb.background = background.data();
  auto works = std::make_unique<Works>();
  works->fb = &fb;

  // The pictures live next to this source: ../assets.
  const auto assets = std::filesystem::path(__FILE__).parent_path().parent_path() / "assets";
  // getPng finds "img1" by relative name from here, and this working directory stays for the rest
  // of the run.
  std::filesystem::current_path(assets);
  std::snprintf(works->bgImage, sizeof works->bgImage, "img1");
  getPng(*works, 1);

  // The floor copies background to back and back to screen, the two full-screen copies each frame
  // also makes.
  const double floor = bestMicros(5, 200, [&] {
    std::memcpy(fb.back, fb.background, fb.memSize);
    std::memcpy(fb.screen, fb.back, fb.memSize);
  });
  const std::vector<std::string> texts = otherTexts();
  int tick = 0;
  // tick keeps rising across batches and runs, so no frame repeats the previous needle positions.
  const double cached = bestMicros(5, 100, [&] { frame(&fb, texts, tick++); });
  setGlyphCache(false);
  const double uncached = bestMicros(5, 20, [&] { frame(&fb, texts, tick++); });
  setGlyphCache(true);
  const double picture = bestMicros(3, 5, [&] { getPng(*works, 1); });

  std::printf("frame: %.1f us/frame  (ratio %.2f vs two full-screen memcpy)\n", cached, cached / floor);
  std::printf("frame_no_glyph_cache: %.1f us/frame  (ratio %.2f vs two full-screen memcpy)\n", uncached,
              uncached / floor);
  std::printf("getPng_full_screen: %.2f ms  (ratio %.2f vs two full-screen memcpy)\n", picture / 1000,
              picture / floor);
  std::printf("memcpy_floor: %.1f us/frame  (ratio 1.00 vs two full-screen memcpy)\n", floor);
  TTFUnloadAll();
  return 0;
}

}  // namespace
}  // namespace varno

int main() { return varno::run(); }
