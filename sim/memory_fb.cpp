/*
 * Stands in for a frame buffer driver. The geometry reported and accepted through the var-info
 * calls decides lineLength(), and map() hands out a zeroed buffer of the size asked for. capture()
 * and save() copy that buffer under the display lock and write it as a PNG through writePng32().
 */
#include "sim/memory_fb.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "platform/log.h"
#include "ui/display_lock.h"

namespace varno::sim {

MemoryFbDevice::MemoryFbDevice(uint32_t width, uint32_t height, uint32_t bitsPerPixel, DepthChange depthChange,
                               uint32_t lineLength)
    : depthChange_(depthChange), paddedLineLength_(lineLength) {
  var_.xres = width;
  var_.yres = height;
  var_.bitsPerPixel = bitsPerPixel;
}

bool MemoryFbDevice::open(const char*) { return true; }

bool MemoryFbDevice::getVarInfo(plat::FbVarInfo& info) {
  info = var_;
  return true;
}

// Refused fails before anything is copied, Kept ignores the new depth yet still succeeds, and
// Taken adopts it. Offsets are accepted whenever the call succeeds, and info is overwritten with
// the result so the caller sees the depth actually in force.
bool MemoryFbDevice::putVarInfo(plat::FbVarInfo& info) {
  if (info.bitsPerPixel != var_.bitsPerPixel) {
    if (depthChange_ == DepthChange::Refused) return false;
    if (depthChange_ == DepthChange::Taken) var_.bitsPerPixel = info.bitsPerPixel;
  }
  var_.xoffset = info.xoffset;
  var_.yoffset = info.yoffset;
  info = var_;
  return true;
}

uint32_t MemoryFbDevice::lineLength() {
  // Bytes per pixel round up, so 800 pixels take 2400 bytes at 24 bits and 3200 at 32 bits; a
  // nonzero padded length replaces this figure.
  return paddedLineLength_ ? paddedLineLength_ : var_.xres * ((var_.bitsPerPixel + 7) / 8);
}

uint8_t* MemoryFbDevice::map(size_t bytes) {
  DisplayLock lock(displayMutex);
  // Each call replaces the whole buffer with zeros, and does so under the display lock so that a
  // capture never copies it mid-change.
  memory_.assign(bytes, 0);
  return memory_.data();
}

std::vector<uint8_t> MemoryFbDevice::capture() const {
  DisplayLock lock(displayMutex);
  return memory_;
}

bool MemoryFbDevice::save(const std::vector<uint8_t>& frame, const std::string& pngFile) const {
  // Rows are taken as four bytes a pixel. The check below rejects any other depth and any frame
  // shorter than all its rows, which includes the empty capture taken before map().
  const uint32_t line = paddedLineLength_ ? paddedLineLength_ : var_.xres * 4;
  if (var_.bitsPerPixel != 32 || frame.size() < size_t{line} * var_.yres) {
    plat::logErr("snapshot: only a mapped 32-bit screen can be saved");
    return false;
  }
  return writePng32(pngFile, frame.data(), var_.xres, var_.yres, line);
}

bool writePng32(const std::string& file, const uint8_t* pixels, uint32_t width, uint32_t height,
                uint32_t lineSize) {
  // The deleter closes the file on every return path, including the error jump.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
  if (!out) {
    plat::logErr("snapshot: can't create %s", file.c_str());
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<uint8_t> row(size_t{width} * 3);
  // libpng jumps back here on a write error; the structs are freed and false is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    plat::logErr("snapshot: can't write %s", file.c_str());
    return false;
  }
  png_init_io(png, out.get());
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = pixels + size_t{y} * lineSize;
    for (uint32_t x = 0; x < width; ++x) {
      // Source pixels are laid out B, G, R, pad, so red is byte 2 of each pixel and the pad byte
      // is dropped; lineSize steps past any row padding.
      row[x * 3 + 0] = src[x * 4 + 2];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4 + 0];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace varno::sim
