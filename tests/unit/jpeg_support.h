// Test pictures and the libjpeg-turbo oracle for the JPEG codec tests and benchmark.
// libjpeg-turbo (TurboJPEG API) is only ever an independent reference here.
#pragma once

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "codec/jpge.h"

namespace varno::test::jpeg {

struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;

  Image(int w, int h, int c) : width(w), height(h), channels(c), pixels(static_cast<std::size_t>(w) * h * c) {}
  std::uint8_t* at(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * channels]; }
  const std::uint8_t* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * channels]; }
};

// Deterministic noise.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }

 private:
  std::uint32_t state_;
};

inline std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// A natural-looking picture: smooth colour gradients, fine noise and a few hard edges.
// With 4 channels the fourth byte is noise.
inline Image photo_image(int width, int height, int channels = 3) {
  Image img(width, height, channels);
  Noise noise(12345);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const double fx = x / 37.0, fy = y / 29.0;
      double r = 120 + 70 * std::sin(fx) * std::cos(fy * 0.7) + x * 40.0 / (width + 1);
      double g = 110 + 60 * std::cos(fx * 0.6 + fy * 0.4);
      double b = 100 + 80 * std::sin(fy * 0.8 - fx * 0.3);
      if ((x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) < height * height / 9) {
        r = 0.6 * r + 90;  // a disc with a hard rim
        b *= 0.5;
      }
      if (x > width * 2 / 3 && y < height / 2) g = 230;  // a hard-edged bright patch
      const int n = noise.range(-6, 6);
      std::uint8_t* p = img.at(x, y);
      p[0] = clamp8(r + n);
      if (channels >= 3) {
        p[1] = clamp8(g + n);
        p[2] = clamp8(b - n);
      }
      if (channels == 4) p[3] = static_cast<std::uint8_t>(noise.next());
    }
  }
  return img;
}

// The largest coefficients 8-bit samples give: the signs of the 64 cosine patterns of
// the transform as samples of 0 and 255, one pattern to each 8x8 block of grey (the
// luminance swings fully), and to each 16x16 square of the coloured rows (blue against
// yellow, then red against cyan: one chroma component swings fully, also averaged down
// to a block). Every ninth block is black but for one white sample.
inline Image extremes_image(int width, int height, int channels = 4) {
  Image img(width, height, channels);
  const double pi = std::acos(-1.0);
  auto sign = [&](int index, int x, int y) -> std::uint8_t {
    const int u = index % 8, v = index / 8 % 8;
    return std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16) >= 0 ? 255 : 0;
  };
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const int block = (y / 8) * (width / 8 + 1) + x / 8;
      const int kind = y / 16 % 3;  // grey, blue, red
      std::uint8_t value[3];
      if (block % 9 == 8) {
        value[0] = value[1] = value[2] = x % 8 == 3 && y % 8 == 5 ? 255 : 0;
      } else if (kind == 0 || channels == 1) {
        value[0] = value[1] = value[2] = sign(block, x % 8, y % 8);
      } else {
        const std::uint8_t s = sign((y / 16) * (width / 16 + 1) + x / 16, x % 16 / 2, y % 16 / 2);
        value[0] = value[1] = value[2] = static_cast<std::uint8_t>(255 - s);
        value[kind == 1 ? 2 : 0] = s;
      }
      std::uint8_t* p = img.at(x, y);
      for (int c = 0; c < channels; c++) p[c] = c < 3 ? value[c] : 0;
    }
  }
  return img;
}

// A picture like the station's screen: a dark flat panel, a bar, rows of text-like
// strokes with soft edges, and two meter faces with scales and needles.
inline Image screen_image(int width, int height, int channels = 4) {
  Image img(width, height, channels);
  auto put = [&](int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* p = img.at(x, y);
    p[0] = static_cast<std::uint8_t>(r);
    if (channels >= 3) {
      p[1] = static_cast<std::uint8_t>(g);
      p[2] = static_cast<std::uint8_t>(b);
    }
    if (channels == 4) p[3] = 0;
  };
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) put(x, y, 14, 18, 26);
  for (int y = 0; y < height / 12; y++)
    for (int x = 0; x < width; x++) put(x, y, 30, 60, 110);

  // Text: glyph cells of vertical and horizontal strokes, with a grey fringe.
  Noise noise(777);
  for (int line = 0; line < 6; line++) {
    const int top = height / 10 + line * height / 16;
    for (int cell = 0; cell < width / 22; cell++) {
      const int left = 8 + cell * 11;
      const unsigned shape = noise.next();
      for (int s = 0; s < 4; s++) {
        if (!((shape >> s) & 1)) continue;
        const bool vertical = s < 2;
        for (int i = 0; i < 12; i++) {
          const int x = vertical ? left + s * 6 : left + i / 2;
          const int y = vertical ? top + i : top + (s - 2) * 11;
          put(x, y, 220, 225, 230);
          put(x + 1, y, 110, 115, 120);
        }
      }
    }
  }

  // Two meter faces.
  for (int m = 0; m < 2; m++) {
    const int cx = width / 4 + m * width / 2, cy = height * 9 / 10;
    const int radius = std::min(width / 5, height / 2);
    for (int y = cy - radius - 8; y < cy; y++)
      for (int x = cx - radius - 8; x < cx + radius + 8; x++) put(x, y, 230, 222, 190);
    for (int a = 0; a <= 180; a++) {
      const double t = a * std::numbers::pi / 180;
      const int tick = a % 15 == 0 ? 12 : 3;
      for (int d = 0; d < tick; d++)
        put(cx - static_cast<int>((radius - d) * std::cos(t)), cy - static_cast<int>((radius - d) * std::sin(t)),
            a > 150 ? 200 : 20, 20, 20);
    }
    const double needle = (m ? 40 : 110) * std::numbers::pi / 180;
    for (int d = 0; d < radius - 4; d++)
      put(cx - static_cast<int>(d * std::cos(needle)), cy - static_cast<int>(d * std::sin(needle)), 200, 30, 20);
  }
  return img;
}

inline double mean_squared_error(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; i++) sum += (a[i] - b[i]) * double(a[i] - b[i]);
  return sum / static_cast<double>(n);
}

// Peak signal-to-noise ratio of two pictures of equal size, over every byte.
inline double psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  const double mse = mean_squared_error(a, b, n);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The largest difference between corresponding bytes.
inline int max_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  int worst = 0;
  for (std::size_t i = 0; i < n; i++) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// One marker segment of a JPEG file: the marker, where it starts and its body (after
// the length field).
struct Segment {
  int marker = 0;
  std::size_t offset = 0;
  std::vector<std::uint8_t> body;
};

// The marker segments from SOI up to and including the first SOS.
inline std::vector<Segment> header_segments(const std::vector<std::uint8_t>& file) {
  std::vector<Segment> segments;
  std::size_t i = 0;
  while (i + 1 < file.size() && file[i] == 0xFF) {
    Segment s;
    s.marker = file[i + 1];
    s.offset = i;
    if (s.marker == 0xD8) {
      segments.push_back(s);
      i += 2;
      continue;
    }
    if (i + 3 >= file.size()) break;
    const std::size_t length = file[i + 2] << 8 | file[i + 3];
    if (length < 2 || i + 2 + length > file.size()) break;
    s.body.assign(file.begin() + static_cast<long>(i) + 4, file.begin() + static_cast<long>(i + 2 + length));
    segments.push_back(s);
    if (s.marker == 0xDA) break;
    i += 2 + length;
  }
  return segments;
}

inline int turbo_pixel_format(int channels) {
  return channels == 1 ? TJPF_GRAY : channels == 3 ? TJPF_RGB : TJPF_RGBX;
}

// libjpeg-turbo's baseline encoding of an image; empty on failure.
inline std::vector<std::uint8_t> turbo_compress(const Image& img, int quality, int subsampling, int flags = 0) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> file;
  if (tjCompress2(handle, img.pixels.data(), img.width, 0, img.height, turbo_pixel_format(img.channels), &out, &size,
                  subsampling, quality, flags) == 0)
    file.assign(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return file;
}

// libjpeg-turbo's decoding of a file into 1, 3 or 4 (RGBX) bytes per pixel.
inline bool turbo_decompress(const std::vector<std::uint8_t>& file, int channels, Image* out, int flags = 0) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  bool ok = tjDecompressHeader3(handle, file.data(), file.size(), &width, &height, &subsampling, &colorspace) == 0;
  if (ok) {
    *out = Image(width, height, channels);
    ok = tjDecompress2(handle, file.data(), file.size(), out->pixels.data(), width, 0, height,
                       turbo_pixel_format(channels), flags) == 0;
  }
  tjDestroy(handle);
  return ok;
}

// The station encoder's file for an image; empty on failure.
inline std::vector<std::uint8_t> encode(const Image& img, const jpge::params& p) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(img.width) * img.height * 4 + 4096);
  int size = static_cast<int>(buf.size());
  if (!jpge::compress_image_to_jpeg_file_in_memory(buf.data(), size, img.width, img.height, img.channels,
                                                   img.pixels.data(), p))
    return {};
  buf.resize(static_cast<std::size_t>(size));
  return buf;
}

inline jpge::params make_params(int quality, int subsampling, bool two_pass = false) {
  jpge::params p;
  p.quality = quality;
  p.subsampling = subsampling;
  p.two_pass = two_pass;
  return p;
}

}  // namespace varno::test::jpeg
