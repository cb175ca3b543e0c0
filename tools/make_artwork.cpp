// Draws the station's screen pictures (RGBA, 800x480) from code:
//   make_artwork OUTDIR
// writes start, start120, statusB, status, img1, img1b, img3, img3b and m5a
// as OUTDIR/NAME.png. The pictures use the station's own frame buffer
// primitives and text rendering; anti-aliased strokes and discs, which the
// station never draws at run time, live here.
//
// What the pictures must leave to the running station:
//  - the top bar (rows 0..24) for the status line and the station name, white;
//  - rows 420..479 plain for the button strip;
//  - the light frequency window (black caption, baseline y 52 from x 339);
//  - meter faces light enough for the black labels at y 160 and values at 180;
//  - the dark panel around for the white and coloured status texts;
//  - on "m5a" the spectrum grid area (70..758 x 60..230) and its labels plain.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/metering.h"
#include "ui/fb.h"
#include "ui/text.h"

namespace varno {
namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 480;
constexpr int kStripTop = 420;  // the button strip takes the bottom 60 rows

struct Rgb {
  int r, g, b;
};

constexpr Rgb kPanelTop{24, 27, 32};
constexpr Rgb kPanelBottom{14, 16, 19};
constexpr Rgb kBar{8, 9, 11};
constexpr Rgb kRule{44, 49, 56};
constexpr Rgb kStrip{10, 11, 13};
constexpr Rgb kBezelTop{58, 63, 70};
constexpr Rgb kBezelBottom{30, 33, 38};
constexpr Rgb kFaceTop{247, 242, 226};
constexpr Rgb kFaceBottom{228, 219, 194};
constexpr Rgb kInk{28, 26, 24};
constexpr Rgb kInkSoft{110, 104, 94};
constexpr Rgb kRed{196, 40, 32};
constexpr Rgb kGreen{46, 140, 70};
constexpr Rgb kAmber{250, 150, 0};
constexpr Rgb kWhite{240, 240, 240};
constexpr Rgb kGrey{150, 155, 162};

Rgb mix(Rgb a, Rgb b, double t) {
  auto m = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// Font slots of this program (not the station's numbering).
enum Font { kSans, kSansBold, kTitle, kModel };

enum class Align { Left, Centre, Right };

// An 800x480 picture held in a frame buffer record, so that the station's
// primitives draw straight into it.
class Canvas {
 public:
  Canvas() : pixels_(size_t{kWidth} * kHeight * 4), scratchPixels_(pixels_.size()) {
    describe(fb_, pixels_.data());
    describe(scratch_, scratchPixels_.data());
  }

  FbInfo* fb() { return &fb_; }

  void fill(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = y0; y < y1; ++y) DrawHorizontalLine(x0, y, x1, c.r, c.g, c.b, &fb_, 0);
  }

  void gradient(int x0, int y0, int x1, int y1, Rgb top, Rgb bottom) {
    for (int y = y0; y < y1; ++y) {
      const Rgb c = mix(top, bottom, double(y - y0) / std::max(1, y1 - y0 - 1));
      DrawHorizontalLine(x0, y, x1, c.r, c.g, c.b, &fb_, 0);
    }
  }

  void blend(int x, int y, Rgb c, double alpha) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || alpha <= 0) return;
    alpha = std::min(alpha, 1.0);
    uint8_t* p = pixels_.data() + (size_t(y) * kWidth + size_t(x)) * 4;
    const Rgb old{p[2], p[1], p[0]};
    const Rgb out = mix(old, c, alpha);
    storePixel(p, 4, out.r, out.g, out.b);
  }

  // A rectangle with rounded, anti-aliased corners and a vertical gradient.
  void roundRect(int x0, int y0, int x1, int y1, double radius, Rgb top, Rgb bottom) {
    for (int y = y0; y < y1; ++y) {
      const Rgb c = mix(top, bottom, double(y - y0) / std::max(1, y1 - y0 - 1));
      for (int x = x0; x < x1; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        const double cx = std::clamp(px, x0 + radius, x1 - radius);
        const double cy = std::clamp(py, y0 + radius, y1 - radius);
        const double d = std::hypot(px - cx, py - cy);
        blend(x, y, c, radius + 0.5 - d);
      }
    }
  }

  // A straight stroke of the given width with round ends, anti-aliased.
  void stroke(double x0, double y0, double x1, double y1, double width, Rgb c) {
    const double half = width / 2;
    const int bx0 = int(std::floor(std::min(x0, x1) - half - 1)), bx1 = int(std::ceil(std::max(x0, x1) + half + 1));
    const int by0 = int(std::floor(std::min(y0, y1) - half - 1)), by1 = int(std::ceil(std::max(y0, y1) + half + 1));
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int y = by0; y <= by1; ++y) {
      for (int x = bx0; x <= bx1; ++x) {
        const double px = x + 0.5 - x0, py = y + 0.5 - y0;
        const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
        const double d = std::hypot(px - t * dx, py - t * dy);
        blend(x, y, c, half + 0.5 - d);
      }
    }
  }

  void disc(double cx, double cy, double radius, Rgb c) { stroke(cx, cy, cx, cy, 2 * radius, c); }

  // Text through the station's renderer: drawn white into a scratch picture,
  // whose coverage then blends the colour in. Returns the text's width.
  int text(int slot, int x, int y, const char* s, Rgb c, Align align = Align::Left) {
    const int width = getStringSpace(slot, s);
    if (align == Align::Centre) x -= width / 2;
    if (align == Align::Right) x -= width;
    putString(slot, x, y, s, 255, 255, 255, &scratch_, 0, 0, 0, 0);
    const int x0 = std::max(0, x - 8), x1 = std::min(kWidth, x + width + 16);
    const int y0 = std::max(0, y - 80), y1 = std::min(kHeight, y + 30);
    for (int yy = y0; yy < y1; ++yy) {
      for (int xx = x0; xx < x1; ++xx) {
        uint8_t* p = scratchPixels_.data() + (size_t(yy) * kWidth + size_t(xx)) * 4;
        blend(xx, yy, c, p[0] / 255.0);
        storePixel(p, 4, 0, 0, 0);
      }
    }
    return width;
  }

  // Centred ASCII text with extra space between the letters, for titles.
  void spaced(int slot, int centreX, int y, const std::string& s, int tracking, Rgb c) {
    int width = 0;
    for (char ch : s) width += getStringSpace(slot, std::string(1, ch).c_str()) + tracking;
    int x = centreX - (width - tracking) / 2;
    for (char ch : s) x += text(slot, x, y, std::string(1, ch).c_str(), c) + tracking;
  }

  bool save(const std::string& file) const {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
      png_destroy_write_struct(&png, nullptr);
      return false;
    }
    std::vector<uint8_t> row(size_t{kWidth} * 4);
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      return false;
    }
    png_init_io(png, out.get());
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* src = pixels_.data() + size_t(y) * kWidth * 4;
      for (int x = 0; x < kWidth; ++x) {
        row[size_t(x) * 4 + 0] = src[x * 4 + 2];
        row[size_t(x) * 4 + 1] = src[x * 4 + 1];
        row[size_t(x) * 4 + 2] = src[x * 4 + 0];
        row[size_t(x) * 4 + 3] = 255;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
  }

 private:
  // A record (which holds the frame notes and cannot be copied) over pixels.
  static void describe(FbInfo& fb, uint8_t* pixels) {
    fb.width = kWidth;
    fb.height = kHeight;
    fb.pixelSize = 4;
    fb.lineSize = kWidth * 4;
    fb.memSize = kWidth * kHeight * 4;
    fb.screen = fb.back = fb.background = pixels;
  }

  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> scratchPixels_;
  FbInfo fb_;
  FbInfo scratch_;
};

// The panel every picture starts from: dark background, the top bar for the
// status line, the plain strip area for the buttons.
void panel(Canvas& c) {
  c.gradient(0, 0, kWidth, kStripTop, kPanelTop, kPanelBottom);
  c.fill(0, 0, kWidth, 25, kBar);
  c.fill(0, 25, kWidth, 26, kRule);
  c.fill(0, kStripTop, kWidth, kHeight, kStrip);
}

// --- Meters ---------------------------------------------------------------
//
// The supervisor loop draws a needle for a reading at position p of a scale
// of s steps at the angle a = (0.24 - p * 0.48 / s) * 3.141692653 from its
// pivot to the tip (-200 sin a + 15 cos(a + 1.5708463265),
// -200 cos a + 15 sin(a + 1.5708463265)). The faces put every mark on the
// line from the pivot to that tip, at a fraction of the needle's length, so
// that the needle lies exactly over the mark of its reading.

struct Point {
  double x, y;
};

constexpr Point kLeftPivot{210, 260};
constexpr Point kRightPivot{588, 260};

Point onNeedle(Point pivot, double position, double steps, double fraction) {
  const double a = (0.24 - position * 0.48 / steps) * 3.141692653;
  const double tipX = -200 * std::sin(a) + 15 * std::cos(a + 1.5708463265);
  const double tipY = -200 * std::cos(a) + 15 * std::sin(a + 1.5708463265);
  return {pivot.x + fraction * tipX, pivot.y + fraction * tipY};
}

// Fractions of the needle's length.
constexpr double kArc = 0.78;         // the scale line
constexpr double kMajorEnd = 0.87;    // long marks
constexpr double kMinorEnd = 0.83;    // short marks
constexpr double kNumbers = 0.935;    // centre of the numbers
constexpr double kBandInner = 0.735;  // coloured bands just inside the scale line
constexpr double kBandOuter = 0.768;

struct Mark {
  double position;
  std::string label;  // empty: a short mark
};

struct Band {
  double from, to;
  Rgb colour;
};

struct Scale {
  double steps;
  std::vector<Mark> marks;
  std::vector<Band> bands;
  const char* unit;
};

// A power scale of 0..full watts: numbers every `numberEvery`, marks every `markEvery`.
Scale powerScale(int full, int numberEvery, int markEvery) {
  Scale s{double(full), {}, {}, "W"};
  for (int w = 0; w <= full; w += markEvery)
    s.marks.push_back({double(w), w % numberEvery == 0 ? std::to_string(w) : std::string()});
  return s;
}

// The SWR scale is laid out with the metering's own mapping (CalcolaSWR),
// which is what moves the needle.
double swrPosition(double swr) { return CalcolaSWR(static_cast<float>(swr)); }

Scale swrScale() {
  Scale s{60, {}, {}, "SWR"};
  const std::pair<double, const char*> numbered[] = {{1.0, "1"}, {1.5, "1.5"}, {2.0, "2"}, {3.0, "3"}, {4.0, "4"},
                                                     {5.0, "5"}, {7.0, "7"},     {10.0, "10"}};
  for (const auto& [swr, label] : numbered) s.marks.push_back({swrPosition(swr), label});
  for (double swr : {1.1, 1.2, 1.3, 1.4, 1.6, 1.7, 1.8, 1.9, 2.5, 6.0, 8.0, 9.0, 20.0})
    s.marks.push_back({swrPosition(swr), ""});
  s.marks.push_back({60, "\xE2\x88\x9E"});  // infinity
  s.bands.push_back({0, swrPosition(2.0), kGreen});
  s.bands.push_back({swrPosition(3.0), 60, kRed});
  return s;
}

void band(Canvas& c, Point pivot, double steps, const Band& b) {
  const double step = steps / 240;
  for (double p = b.from; p < b.to; p += step) {
    const double q = std::min(p + step, b.to);
    for (double f = kBandInner; f <= kBandOuter; f += 0.006) {
      const Point a = onNeedle(pivot, p, steps, f), z = onNeedle(pivot, q, steps, f);
      c.stroke(a.x, a.y, z.x, z.y, 1.6, b.colour);
    }
  }
}

// Face, bezel, scale and pivot cap of one meter.
void meter(Canvas& c, Point pivot, const Scale& s) {
  const int x0 = int(pivot.x) - 152, x1 = int(pivot.x) + 152;
  const int y0 = 70, y1 = 274;
  c.roundRect(x0 - 4, y0 - 4, x1 + 4, y1 + 4, 10, kBezelTop, kBezelBottom);
  c.roundRect(x0, y0, x1, y1, 7, kFaceTop, kFaceBottom);

  for (const Band& b : s.bands) band(c, pivot, s.steps, b);
  const double step = s.steps / 240;
  for (double p = 0; p < s.steps; p += step) {
    const Point a = onNeedle(pivot, p, s.steps, kArc), z = onNeedle(pivot, std::min(p + step, s.steps), s.steps, kArc);
    c.stroke(a.x, a.y, z.x, z.y, 1.6, kInk);
  }
  for (const Mark& m : s.marks) {
    const Point a = onNeedle(pivot, m.position, s.steps, kArc);
    const bool major = !m.label.empty();
    const Point z = onNeedle(pivot, m.position, s.steps, major ? kMajorEnd : kMinorEnd);
    c.stroke(a.x, a.y, z.x, z.y, major ? 2.2 : 1.3, kInk);
    if (major) {
      const Point n = onNeedle(pivot, m.position, s.steps, kNumbers);
      c.text(kSans, int(std::lround(n.x)), int(std::lround(n.y + 5)), m.label.c_str(), kInk, Align::Centre);
    }
  }
  c.text(kSansBold, x1 - 12, y1 - 10, s.unit, kInkSoft, Align::Right);
  c.text(kSans, x0 + 12, y1 - 10, "VARNO", kInkSoft);
  c.disc(pivot.x, y1 - 2, 15, kBezelBottom);
  c.disc(pivot.x, y1 - 2, 5, kBezelTop);
}

// The light window under the frequency caption.
void frequencyWindow(Canvas& c) {
  c.roundRect(322, 28, 490, 62, 7, kBezelTop, kBezelBottom);
  c.roundRect(325, 31, 487, 59, 5, kFaceTop, kFaceBottom);
}

void workScreen(Canvas& c, int forwardFullScale, bool swrOnRight) {
  panel(c);
  frequencyWindow(c);
  meter(c, kLeftPivot, forwardFullScale == 120 ? powerScale(120, 20, 5) : powerScale(60, 10, 2));
  meter(c, kRightPivot, swrOnRight ? swrScale() : powerScale(60, 10, 2));
}

// --- Other screens ----------------------------------------------------------

void splash(Canvas& c, const char* power) {
  panel(c);
  c.gradient(0, 26, kWidth, kStripTop, {30, 34, 41}, kPanelBottom);
  c.spaced(kTitle, kWidth / 2, 215, "VARNO", 14, kWhite);
  c.stroke(240, 242, 560, 242, 3, kAmber);
  c.spaced(kSans, kWidth / 2, 280, "HF LINEAR AMPLIFIER   AUTOMATIC ANTENNA TUNER", 2, kGrey);
  c.spaced(kModel, kWidth / 2, 326, power, 3, kAmber);
}

void statusScreen(Canvas& c) {
  panel(c);
  c.text(kSansBold, kWidth / 2, 70, "STATION STATUS", kGrey, Align::Centre);
  c.fill(40, 82, kWidth - 40, 83, kRule);
}

// The spectrum page: a dark plain band under the top bar for the grid, its
// scales and the frequency caption.
void spectrumScreen(Canvas& c) {
  panel(c);
  c.fill(0, 26, kWidth, 264, {6, 8, 10});
  c.fill(0, 264, kWidth, 265, kRule);
}

bool write(Canvas& c, const std::string& dir, const char* name) {
  const std::string file = dir + "/" + name + ".png";
  if (c.save(file)) return true;
  std::fprintf(stderr, "make_artwork: can't write %s\n", file.c_str());
  return false;
}

int run(const std::string& dir) {
  TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 13, kSans);
  TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 14, kSansBold);
  TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 96, kTitle);
  TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 22, kModel);
  if (getStringSpace(kSans, "0") == 0 || getStringSpace(kTitle, "V") == 0) {
    std::fprintf(stderr, "make_artwork: the DejaVu fonts are missing\n");
    return 1;
  }
  struct Picture {
    const char* name;
    void (*draw)(Canvas&);
  };
  const Picture pictures[] = {
      {"start", [](Canvas& c) { splash(c, "60 W"); }},
      {"start120", [](Canvas& c) { splash(c, "120 W"); }},
      {"statusB", panel},
      {"status", statusScreen},
      {"img1", [](Canvas& c) { workScreen(c, 60, false); }},
      {"img1b", [](Canvas& c) { workScreen(c, 120, false); }},
      {"img3", [](Canvas& c) { workScreen(c, 60, true); }},
      {"img3b", [](Canvas& c) { workScreen(c, 120, true); }},
      {"m5a", spectrumScreen},
  };
  for (const Picture& p : pictures) {
    Canvas c;
    p.draw(c);
    if (!write(c, dir, p.name)) return 1;
  }
  TTFUnloadAll();
  return 0;
}

}  // namespace
}  // namespace varno

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_artwork OUTDIR\n");
    return 2;
  }
  return varno::run(argv[1]);
}
