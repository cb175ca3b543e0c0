#include "ui/fb.h"
#include "ui/display_lock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fbdev.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "station/works.h"
#include "ui/text.h"

namespace varno {

std::mutex displayMutex;


using plat::logErr;
using plat::logInfo;

namespace {

// The panel the screens and pictures are made for.
constexpr uint32_t kPanelWidth = 800;
constexpr uint32_t kPanelHeight = 480;

std::atomic<bool> changedOnly{true};

// Bits per pixel -> bytes per pixel; 0 for formats the screen cannot use.
uint32_t pixelSizeFor(uint32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 4:
    case 8: return 1;
    case 5:
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

}  // namespace

void fbClose(FbInfo* fb) {
  if (!fb) return;
  delete[] fb->back;
  delete[] fb->background;
  delete fb;
}

FbInfo* fbInit() {
  plat::shellRun("/bin/echo -e -n '\\e[?25l' >/dev/tty0");

  FbInfo* fb = new (std::nothrow) FbInfo;
  if (!fb) {
    logErr("Unable to allocate framebuffer structure");
    return nullptr;
  }
  plat::FbDevice& dev = plat::fbDevice();
  if (!dev.open("/dev/fb0")) {
    logErr("Unable to read framebuffer device: /dev/fb0\n");
    fbClose(fb);
    return nullptr;
  }
  plat::FbVarInfo var;
  if (!dev.getVarInfo(var)) {
    logErr("Unable to read screen info.\n");
    logErr("Do you have read+write privilages to /dev/fb0?\n");
    dev.close();
    fbClose(fb);
    return nullptr;
  }
  // Pictures and text need 32 bits per pixel; a Pi's console frame buffer
  // often starts at 16. Ask for 32 in the same call that resets the panning;
  // a driver that refuses the depth still gets the panning reset alone.
  const uint32_t firstDepth = var.bitsPerPixel;
  plat::FbVarInfo wanted = var;
  wanted.xoffset = 0;
  wanted.yoffset = 0;
  wanted.bitsPerPixel = 32;
  bool put = dev.putVarInfo(wanted);
  if (!put && firstDepth != 32) {
    wanted.bitsPerPixel = firstDepth;
    put = dev.putVarInfo(wanted);
  }
  if (!put) {
    logErr("Unable to change screen data\n");
    logErr("Do you have write privilages to /dev/fb0?\n");
    logErr("Does your video card support double buffering?\n");
    dev.close();
    fbClose(fb);
    return nullptr;
  }
  var = wanted;
  if (var.bitsPerPixel != 32)
    logErr("Frame buffer stays at %u bits per pixel: pictures and text need 32 "
           "(set framebuffer_depth=32 in the Pi's config.txt)",
           var.bitsPerPixel);
  fb->pixelSize = pixelSizeFor(var.bitsPerPixel);
  if (fb->pixelSize == 0) {
    logErr("Unknown pixel format");
    dev.close();
    fbClose(fb);
    return nullptr;
  }
  logInfo("Pixel size =%d", fb->pixelSize);

  fb->memSize = var.bitsPerPixel * var.xres * var.yres / 8;
  fb->lineSize = fb->pixelSize * var.xres;
  // Drivers may pad each row of the screen memory; the off-screen images stay packed.
  const uint32_t driverLine = dev.lineLength();
  fb->screenLineSize = driverLine > fb->lineSize ? driverLine : fb->lineSize;
  if (fb->screenLineSize != fb->lineSize)
    logInfo("Frame buffer rows are %u bytes apart for %u bytes of pixels", fb->screenLineSize, fb->lineSize);
  fb->screen = dev.map(size_t{fb->screenLineSize} * var.yres);
  if (!fb->screen) {
    logErr("Unable to map shared memory\n");
    logErr("Make sure, that you have compiled shared memory support into your kernel.\n");
    dev.close();
    fbClose(fb);
    return nullptr;
  }
  fb->back = new (std::nothrow) uint8_t[fb->memSize]();
  fb->background = new (std::nothrow) uint8_t[fb->memSize]();
  if (!fb->back || !fb->background) {
    logErr("Unable to allocate framebuffer structure");
    dev.close();
    fbClose(fb);
    return nullptr;
  }
  fb->width = static_cast<uint16_t>(var.xres);
  fb->height = static_cast<uint16_t>(var.yres);
  logInfo("Screen Size x: %d, y: %d, Pixel Size %d Line size: %d, Mem size: %d\n", fb->width, fb->height,
          fb->pixelSize, fb->lineSize, fb->memSize);
  if (fb->width != kPanelWidth || fb->height != kPanelHeight)
    logErr("Frame buffer is %ux%u: the screens are laid out for the %ux%u panel", fb->width, fb->height,
           kPanelWidth, kPanelHeight);
  return fb;
}

namespace {

void showWhole(FbInfo* fb) {
  if (fb->screenLineSize == 0 || fb->screenLineSize == fb->lineSize) {
    std::memcpy(fb->screen, fb->back, fb->memSize);
    return;
  }
  // Padded screen rows: row by row, within the packed image.
  for (uint32_t offset = 0, row = 0; offset < fb->memSize; offset += fb->lineSize, ++row)
    std::memcpy(fb->screen + size_t{row} * fb->screenLineSize, fb->back + offset,
                std::min(fb->lineSize, fb->memSize - offset));
}

bool drawsThisFrame(const FbInfo* fb) { return fb->notes.drawer.load() == std::this_thread::get_id(); }

PixelRect onScreen(const FbInfo* fb, PixelRect r) {
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, static_cast<int>(fb->width));
  r.y1 = std::min(r.y1, static_cast<int>(fb->height));
  return r;
}

// Copies the rows of rect from one packed image to another image whose rows
// are lineTo bytes apart.
void copyRect(const FbInfo* fb, const PixelRect& r, const uint8_t* from, uint8_t* to, uint32_t lineTo) {
  const size_t start = size_t(r.x0) * fb->pixelSize;
  const size_t bytes = size_t(r.x1 - r.x0) * fb->pixelSize;
  for (int y = r.y0; y < r.y1; ++y) {
    const size_t packed = size_t(y) * fb->lineSize;
    if (packed + start + bytes > fb->memSize) return;
    std::memcpy(to + size_t(y) * lineTo + start, from + packed + start, bytes);
  }
}

// Adds r to a list of rectangles that do not overlap: r swallows every one
// it overlaps into their bounding rectangle.
void addDamage(std::vector<PixelRect>& damage, PixelRect r) {
  if (r.empty()) return;
  for (size_t k = 0; k < damage.size();) {
    if (!damage[k].overlaps(r)) {
      ++k;
      continue;
    }
    r = {std::min(r.x0, damage[k].x0), std::min(r.y0, damage[k].y0), std::max(r.x1, damage[k].x1),
         std::max(r.y1, damage[k].y1)};
    damage.erase(damage.begin() + static_cast<std::ptrdiff_t>(k));
    k = 0;
  }
  damage.push_back(r);
}

bool touches(const std::vector<PixelRect>& damage, const PixelRect& r) {
  for (const PixelRect& d : damage)
    if (d.overlaps(r)) return true;
  return false;
}

void horizontalLineNow(int x0, int y, int x1, int red, int green, int blue, FbInfo* fb, uint8_t* target);
void lineNow(int x0, int y0, int x1, int y1, int red, int green, int blue, FbInfo* fb, uint8_t* target);

void drawNow(FbInfo* fb, const DrawOp& op) {
  const auto& a = op.args;
  const auto& c = op.colour;
  switch (op.kind) {
    case DrawOp::Kind::HorizontalLine: horizontalLineNow(a[0], a[1], a[2], c[0], c[1], c[2], fb, fb->back); break;
    case DrawOp::Kind::Line: lineNow(a[0], a[1], a[2], a[3], c[0], c[1], c[2], fb, fb->back); break;
    case DrawOp::Kind::Text: drawNotedText(fb, op); break;
  }
}

size_t opHash(const DrawOp& op) {
  size_t h = static_cast<size_t>(op.kind);
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  for (int a : op.args) mix(static_cast<size_t>(a));
  for (int c : op.colour) mix(static_cast<size_t>(c));
  mix(std::hash<std::string>{}(op.text));
  return h;
}

// Pairs the drawing of this frame with the previous frame's, in order: an op
// pairs with the first same op of the previous frame after the last one
// paired. Unpaired ops on either side mark their rectangles damaged. Most
// ops pair with the next one; the others are looked up by hash, so that a
// spectrum trace of hundreds of moved segments costs no search through the
// whole previous frame for each.
std::vector<PixelRect> unpairedRects(const std::vector<DrawOp>& now, const std::vector<DrawOp>& before,
                                     std::vector<char>& redraw) {
  std::vector<PixelRect> damage;
  std::vector<char> paired(before.size(), 0);
  std::unordered_map<size_t, std::vector<size_t>> byHash;  // made at the first op that does not pair with the next
  size_t next = 0;
  for (size_t i = 0; i < now.size(); ++i) {
    size_t j = before.size();
    if (next < before.size() && before[next] == now[i]) {
      j = next;
    } else {
      if (byHash.empty())
        for (size_t k = 0; k < before.size(); ++k) byHash[opHash(before[k])].push_back(k);
      if (auto same = byHash.find(opHash(now[i])); same != byHash.end()) {
        const std::vector<size_t>& at = same->second;
        for (auto k = std::lower_bound(at.begin(), at.end(), next); k != at.end(); ++k)
          if (before[*k] == now[i]) {
            j = *k;
            break;
          }
      }
    }
    if (j < before.size()) {
      paired[j] = 1;
      next = j + 1;
    } else {
      redraw[i] = 1;
      addDamage(damage, now[i].box);
    }
  }
  for (size_t j = 0; j < before.size(); ++j)
    if (!paired[j]) addDamage(damage, before[j].box);
  return damage;
}

void finishFrame(FbInfo* fb) {
  FrameNotes& notes = fb->notes;
  notes.drawer = std::thread::id{};
  const bool whole = notes.whole.exchange(false);
  notes.damage.clear();
  if (whole || fb->frozen) {
    std::memcpy(fb->back, fb->background, fb->memSize);
    for (const DrawOp& op : notes.drawing) drawNow(fb, op);
    notes.damage.push_back({0, 0, static_cast<int>(fb->width), static_cast<int>(fb->height)});
    if (fb->frozen)
      notes.whole = true;
    else
      showWhole(fb);
  } else {
    // Everything drawn over a damaged rectangle is drawn again, whole: its
    // own rectangle joins the damage, until nothing more overlaps.
    std::vector<char> redraw(notes.drawing.size(), 0);
    notes.damage = unpairedRects(notes.drawing, notes.shown, redraw);
    for (bool grew = !notes.damage.empty(); grew;) {
      grew = false;
      for (size_t i = 0; i < notes.drawing.size(); ++i) {
        if (redraw[i] || !touches(notes.damage, notes.drawing[i].box)) continue;
        redraw[i] = 1;
        addDamage(notes.damage, notes.drawing[i].box);
        grew = true;
      }
    }
    for (const PixelRect& r : notes.damage) copyRect(fb, r, fb->background, fb->back, fb->lineSize);
    for (size_t i = 0; i < notes.drawing.size(); ++i)
      if (redraw[i]) drawNow(fb, notes.drawing[i]);
    const uint32_t screenLine = fb->screenLineSize ? fb->screenLineSize : fb->lineSize;
    for (const PixelRect& r : notes.damage) copyRect(fb, r, fb->back, fb->screen, screenLine);
  }
  std::swap(notes.shown, notes.drawing);
  notes.drawing.clear();
}

}  // namespace

void fbRealize(FbInfo* fb) {
  if (drawsThisFrame(fb)) {
    finishFrame(fb);
    return;
  }
  fb->notes.whole = true;
  if (fb->frozen) return;
  showWhole(fb);
}

void fbSetBack(FbInfo* fb) {
  if (drawsThisFrame(fb)) {
    fb->notes.drawing.clear();
    return;
  }
  fb->notes.whole = true;
  std::memcpy(fb->back, fb->background, fb->memSize);
}

void fbBeginFrame(FbInfo* fb) {
  if (!changedOnly) {
    fbSetBack(fb);
    return;
  }
  fb->notes.drawing.clear();
  fb->notes.drawer = std::this_thread::get_id();
}

void setChangedOnlyDrawing(bool on) { changedOnly = on; }

void fbImagesChanged(FbInfo* fb) { fb->notes.whole = true; }

FrameNotes* frameNoting(FbInfo* fb, int toBackground) {
  if (!toBackground && drawsThisFrame(fb)) return &fb->notes;
  fb->notes.whole = true;
  return nullptr;
}

uint8_t* drawTarget(const FbInfo* fb, int toBackground) { return toBackground ? fb->background : fb->back; }

void storePixel(uint8_t* p, uint32_t pixelSize, int red, int green, int blue) {
  if (pixelSize == 4) {
    p[0] = static_cast<uint8_t>(blue);
    p[1] = static_cast<uint8_t>(green);
    p[2] = static_cast<uint8_t>(red);
    p[3] = 0;
  } else if (pixelSize == 2) {
    p[0] = static_cast<uint8_t>(((green & 0x1C) << 3) | ((blue & 0xFF) >> 3));
    p[1] = static_cast<uint8_t>((red & 0xF8) | ((green & 0xFF) >> 5));
  }
}

void DrawHorizontalLine(int x0, int y, int x1, int red, int green, int blue, FbInfo* fb, int toBackground) {
  if (FrameNotes* notes = frameNoting(fb, toBackground)) {
    const PixelRect box = onScreen(fb, {x0, y, x1, y + 1});
    if (!box.empty() && fb->pixelSize != 0)
      notes->drawing.push_back({DrawOp::Kind::HorizontalLine, {x0, y, x1, 0, 0, 0}, {red, green, blue}, {}, box});
    return;
  }
  horizontalLineNow(x0, y, x1, red, green, blue, fb, drawTarget(fb, toBackground));
}

void DrawLine(int x0, int y0, int x1, int y1, int red, int green, int blue, FbInfo* fb, int toBackground) {
  if (x0 == x1 && y0 == y1) return;
  if (FrameNotes* notes = frameNoting(fb, toBackground)) {
    // Points beyond a side land on a neighbouring row (they are placed by
    // their byte offset): such a line may touch whole rows.
    const int width = static_cast<int>(fb->width);
    const int left = std::min(x0, x1), right = std::max(x0, x1);
    PixelRect box{left, std::min(y0, y1), right + 1, std::max(y0, y1) + 1};
    if (width > 0 && (left < 0 || right >= width)) {
      auto rowsOver = [width](int x) { return x >= 0 ? x / width : -((-x + width - 1) / width); };
      box = {0, box.y0 + rowsOver(left), width, box.y1 + rowsOver(right)};
    }
    box = onScreen(fb, box);
    if (!box.empty() && fb->pixelSize != 0)
      notes->drawing.push_back({DrawOp::Kind::Line, {x0, y0, x1, y1, 0, 0}, {red, green, blue}, {}, box});
    return;
  }
  lineNow(x0, y0, x1, y1, red, green, blue, fb, drawTarget(fb, toBackground));
}

namespace {

void horizontalLineNow(int x0, int y, int x1, int red, int green, int blue, FbInfo* fb, uint8_t* target) {
  // Callers draw inside the screen; anything outside is dropped rather than
  // written past the buffer.
  if (y < 0 || static_cast<uint32_t>(y) >= fb->height || fb->pixelSize == 0) return;
  const uint64_t rowStart = uint64_t{static_cast<uint32_t>(y)} * fb->lineSize;
  if (rowStart >= fb->memSize) return;
  const int64_t lastInBuffer = static_cast<int64_t>((fb->memSize - rowStart) / fb->pixelSize);
  const int64_t begin = std::max(x0, 0);
  const int64_t end = std::min({int64_t{x1}, int64_t{fb->width}, lastInBuffer});
  if (begin >= end) return;
  uint8_t* p = target + rowStart + begin * fb->pixelSize;
  if (fb->pixelSize == 4) {
    // The strip and box fills are long rows: store whole words.
    uint8_t pixel[4];
    storePixel(pixel, 4, red, green, blue);
    uint32_t word;
    std::memcpy(&word, pixel, 4);
    for (int64_t x = begin; x < end; ++x, p += 4) std::memcpy(p, &word, 4);
    return;
  }
  for (int64_t x = begin; x < end; ++x, p += fb->pixelSize) storePixel(p, fb->pixelSize, red, green, blue);
}

void lineNow(int x0, int y0, int x1, int y1, int red, int green, int blue, FbInfo* fb, uint8_t* buffer) {
  // The offset is taken as unsigned: points left of or above the screen wrap
  // to huge values and fail the test.
  const uint64_t limit = fb->memSize > fb->pixelSize ? fb->memSize - fb->pixelSize : 0;
  auto plot = [&](int64_t x, int64_t y) {
    const auto offset = static_cast<uint64_t>(y * fb->lineSize + x * fb->pixelSize);
    if (offset < limit) storePixel(buffer + offset, fb->pixelSize, red, green, blue);
  };
  const int64_t dx = std::llabs(int64_t{x1} - x0);
  const int64_t dy = std::llabs(int64_t{y1} - y0);
  const int sx = x1 - x0 > 0 ? 1 : -1;
  const int sy = y1 - y0 > 0 ? 1 : -1;
  int64_t x = x0;
  int64_t y = y0;
  if (dy > dx) {
    int64_t err = 2 * dx - dy;
    for (int64_t i = 0; i <= dy; ++i) {
      plot(x, y);
      while (err >= 0) {
        x += sx;
        err -= 2 * dy;
      }
      y += sy;
      err += 2 * dx;
    }
  } else {
    int64_t err = 2 * dy - dx;
    for (int64_t i = 0; i <= dx; ++i) {
      plot(x, y);
      while (err >= 0) {
        y += sy;
        err -= 2 * dx;
      }
      x += sx;
      err += 2 * dy;
    }
  }
}

}  // namespace

void DrawArc(int cx, int cy, int radius, int startDeg, int endDeg, int red, int green, int blue, FbInfo* fb,
             int toBackground) {
  const float r = static_cast<float>(radius);
  int prevX = 0;
  int prevY = 0;
  for (int a = startDeg; a <= endDeg; ++a) {
    const double rad = a * M_PI / 180.0;
    const int x = static_cast<int>(cx + 0.5 + r * std::cos(rad));
    const int y = static_cast<int>(cy + 0.5 - r * std::sin(rad));
    // The chain starts at (0, 0), which stands for "no previous point".
    if (prevX == 0) prevX = x;
    if (prevY == 0) prevY = y;
    DrawLine(prevX, prevY, x, y, red, green, blue, fb, toBackground);
    prevX = x;
    prevY = y;
  }
}

void DrawRect(Works& works, int x0, int y0, int x1, int y1, int red, int green, int blue) {
  FbInfo* fb = works.fb;
  DrawLine(x0, y0, x0, y1, red, green, blue, fb, 0);
  DrawLine(x1, y0, x1, y1, red, green, blue, fb, 0);
  DrawHorizontalLine(x0, y0, x1, red, green, blue, fb, 0);
  DrawHorizontalLine(x0, y1, x1, red, green, blue, fb, 0);
}

}  // namespace varno
