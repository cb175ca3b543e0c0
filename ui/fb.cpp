#include "ui/fb.h"

#include <cstring>
#include <new>

#include "platform/fbdev.h"
#include "platform/log.h"
#include "platform/shell.h"

namespace varno {

using plat::logErr;
using plat::logInfo;

namespace {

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
    delete fb;
    return nullptr;
  }
  plat::FbVarInfo var;
  if (!dev.getVarInfo(var)) {
    logErr("Unable to read screen info.\n");
    logErr("Do you have read+write privilages to /dev/fb0?\n");
    dev.close();
    delete fb;
    return nullptr;
  }
  var.xoffset = 0;
  var.yoffset = 0;
  if (!dev.putVarInfo(var)) {
    logErr("Unable to change screen data\n");
    logErr("Do you have write privilages to /dev/fb0?\n");
    logErr("Does your video card support double buffering?\n");
    dev.close();
    delete fb;
    return nullptr;
  }
  fb->pixelSize = pixelSizeFor(var.bitsPerPixel);
  if (fb->pixelSize == 0) {
    logErr("Unknown pixel format");
    dev.close();
    delete fb;
    return nullptr;
  }
  logInfo("Pixel size =%d", fb->pixelSize);

  fb->memSize = var.bitsPerPixel * var.xres * var.yres / 8;
  fb->screen = dev.map(fb->memSize);
  if (!fb->screen) {
    logErr("Unable to map shared memory\n");
    logErr("Make sure, that you have compiled shared memory support into your kernel.\n");
    dev.close();
    delete fb;
    return nullptr;
  }
  fb->back = new (std::nothrow) uint8_t[fb->memSize]();
  fb->background = new (std::nothrow) uint8_t[fb->memSize]();
  if (!fb->back || !fb->background) {
    logErr("Unable to allocate framebuffer structure");
    delete[] fb->back;
    delete[] fb->background;
    dev.close();
    delete fb;
    return nullptr;
  }
  fb->width = static_cast<uint16_t>(var.xres);
  fb->height = static_cast<uint16_t>(var.yres);
  fb->lineSize = fb->pixelSize * var.xres;
  logInfo("Screen Size x: %d, y: %d, Pixel Size %d Line size: %d, Mem size: %d\n", fb->width, fb->height,
          fb->pixelSize, fb->lineSize, fb->memSize);
  return fb;
}

void fbRealize(FbInfo* fb) { std::memcpy(fb->screen, fb->back, fb->memSize); }

void fbSetBack(FbInfo* fb) { std::memcpy(fb->back, fb->background, fb->memSize); }

void fbClose(FbInfo* fb) {
  if (!fb) return;
  delete[] fb->back;
  delete[] fb->background;
  delete fb;
}

}  // namespace varno
