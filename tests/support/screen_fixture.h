#pragma once
// A screen in plain memory for drawing tests, and a PNG writer for pictures
// of any colour type and depth.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/fb.h"

namespace varno::test {

// A frame buffer record over three vectors: width x height pixels of
// pixelSize bytes, every byte starting at `fill`.
struct MemoryScreen {
  MemoryScreen(uint32_t width = 800, uint32_t height = 480, uint32_t pixelSize = 4, uint8_t fill = 0)
      : screen(size_t{width} * height * pixelSize, fill), back(screen), background(screen) {
    fb.width = width;
    fb.height = height;
    fb.pixelSize = pixelSize;
    fb.lineSize = width * pixelSize;
    fb.memSize = width * height * pixelSize;
    fb.screen = screen.data();
    fb.back = back.data();
    fb.background = background.data();
  }
  MemoryScreen(const MemoryScreen&) = delete;
  MemoryScreen& operator=(const MemoryScreen&) = delete;

  uint8_t* at(uint32_t x, uint32_t y) { return back.data() + size_t{y} * fb.lineSize + size_t{x} * fb.pixelSize; }

  std::vector<uint8_t> screen, back, background;
  FbInfo fb;
};

// Writes rows of samples as a PNG of the given colour type and bit depth;
// a palette picture gets a two-colour palette.
inline bool writeTestPng(const std::string& file, uint32_t width, uint32_t height, int colorType, int bitDepth,
                         const std::vector<std::vector<uint8_t>>& rows) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  for (const std::vector<uint8_t>& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
  return true;
}

// An RGBA picture of one colour.
inline bool writeRgbaPng(const std::string& file, uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b,
                         uint8_t a = 255) {
  std::vector<uint8_t> row;
  for (uint32_t x = 0; x < width; ++x) row.insert(row.end(), {r, g, b, a});
  return writeTestPng(file, width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, std::vector(height, row));
}

// RGB samples of a PNG file; empty when it cannot be read.
inline std::vector<uint8_t> readRgb(const std::string& file, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return rgb;
}

}  // namespace varno::test
