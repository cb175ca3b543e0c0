#include "ui/fb.h"
#include "ui/display_lock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/fbdev.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "station/works.h"

namespace varno {

std::mutex displayMutex;


using plat::logErr;
using plat::logInfo;

namespace {

// The panel the screens and pictures are made for.
constexpr uint32_t kPanelWidth = 800;
constexpr uint32_t kPanelHeight = 480;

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

void fbRealize(FbInfo* fb) {
  if (fb->frozen) return;
  if (fb->screenLineSize == 0 || fb->screenLineSize == fb->lineSize) {
    std::memcpy(fb->screen, fb->back, fb->memSize);
    return;
  }
  // Padded screen rows: row by row, within the packed image.
  for (uint32_t offset = 0, row = 0; offset < fb->memSize; offset += fb->lineSize, ++row)
    std::memcpy(fb->screen + size_t{row} * fb->screenLineSize, fb->back + offset,
                std::min(fb->lineSize, fb->memSize - offset));
}

void fbSetBack(FbInfo* fb) { std::memcpy(fb->back, fb->background, fb->memSize); }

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
  // Callers draw inside the screen; anything outside is dropped rather than
  // written past the buffer.
  if (y < 0 || static_cast<uint32_t>(y) >= fb->height || fb->pixelSize == 0) return;
  const uint64_t rowStart = uint64_t{static_cast<uint32_t>(y)} * fb->lineSize;
  if (rowStart >= fb->memSize) return;
  const int64_t lastInBuffer = static_cast<int64_t>((fb->memSize - rowStart) / fb->pixelSize);
  const int64_t begin = std::max(x0, 0);
  const int64_t end = std::min({int64_t{x1}, int64_t{fb->width}, lastInBuffer});
  if (begin >= end) return;
  uint8_t* p = drawTarget(fb, toBackground) + rowStart + begin * fb->pixelSize;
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

void DrawLine(int x0, int y0, int x1, int y1, int red, int green, int blue, FbInfo* fb, int toBackground) {
  if (x0 == x1 && y0 == y1) return;
  uint8_t* buffer = drawTarget(fb, toBackground);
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
