// JPEG codec's vector kernels against its scalar code: the same files from the encoder
// and the same pixels from the decoder, over every subsampling, a range of qualities,
// sizes that end inside a vector and inside a block, and progressive files; for each
// instruction set built that this processor has (SSE4, AVX2, AVX-512 here; NEON on ARM).
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "codec/jpeg_simd.h"
#include "codec/jpgd.h"
#include "codec/jpge.h"
#include "tests/support/sanitized.h"
#include "tests/unit/jpeg_support.h"

namespace varno::test::jpeg {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs a step with the vector kernels switched on or off, then restores the setting.
template <typename Step>
auto with_vector(bool on, Step step) {
  const bool before = jpeg_simd::vector_enabled();
  jpeg_simd::set_vector_enabled(on);
  auto result = step();
  jpeg_simd::set_vector_enabled(before);
  return result;
}

Bytes decode_pixels(const Bytes& file, int req_comps) {
  int width = 0, height = 0, comps = 0;
  unsigned char* pixels = jpgd::decompress_jpeg_image_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                                                  &height, &comps, req_comps);
  if (!pixels) return {};
  Bytes out(pixels, pixels + static_cast<std::size_t>(width) * height * req_comps);
  std::free(pixels);
  return out;
}

class VectorKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests switch the vector kernels on and off themselves: the run with the
    // scalar path forced would repeat them exactly.
    if (std::getenv("VARNO_JPEG_SCALAR")) GTEST_SKIP() << "compared with the scalar code in the run without it forced";
    if (!with_vector(true, [] { return jpeg_simd::vector_enabled(); }))
      GTEST_SKIP() << "no vector kernels on this processor";
  }
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }

  // Runs check once for each vector target, the kernels dispatching to it alone.
  template <typename Check>
  static void for_each_target(Check check) {
    for (std::int64_t targets = jpeg_simd::usable_targets(); targets; targets &= targets - 1) {
      const std::int64_t target = targets & -targets;
      hwy::SetSupportedTargetsForTest(target);
      SCOPED_TRACE(hwy::TargetName(target));
      check();
    }
    hwy::SetSupportedTargetsForTest(0);
  }
};

struct Picture {
  std::string name;
  Image image;
};

std::vector<Picture> pictures() {
  // Under a sanitizer, which runs every memory access many times slower, the screen is
  // a smaller one of the same kind: its flat areas and edges take the same paths.
  const int screen_width = kUnderSanitizer ? 200 : 800, screen_height = kUnderSanitizer ? 120 : 480;
  return {
      {"screen " + std::to_string(screen_width) + "x" + std::to_string(screen_height) + " rgbx",
       screen_image(screen_width, screen_height, 4)},
      {"photo 400x240 rgbx", photo_image(400, 240, 4)},
      {"extremes 256x128 rgbx", extremes_image(256, 128, 4)},
      {"photo 203x77 rgb", photo_image(203, 77, 3)},  // ends inside a vector and a block
      {"photo 5x3 rgbx", photo_image(5, 3, 4)},       // narrower than a vector
      {"photo 1x1 rgb", photo_image(1, 1, 3)},
      {"photo 61x45 grey", photo_image(61, 45, 1)},
  };
}

TEST_F(VectorKernels, EncoderWritesTheScalarCodesBytes) {
  for (const Picture& picture : pictures()) {
    for (int subsampling : {jpge::Y_ONLY, jpge::H1V1, jpge::H2V1, jpge::H2V2}) {
      for (int quality : {1, 75, 100}) {
        for (bool two_pass : {false, true}) {
          SCOPED_TRACE(picture.name + " subsampling " + std::to_string(subsampling) + " q" + std::to_string(quality) +
                       (two_pass ? " two-pass" : ""));
          const auto params = make_params(quality, subsampling, two_pass);
          const Bytes scalar = with_vector(false, [&] { return encode(picture.image, params); });
          ASSERT_FALSE(scalar.empty());
          for_each_target([&] {
            const Bytes vector = with_vector(true, [&] { return encode(picture.image, params); });
            EXPECT_TRUE(vector == scalar) << "sizes " << vector.size() << " and " << scalar.size();
          });
        }
      }
    }
  }
}

// Files of every sampling the decoder takes, from libjpeg-turbo (baseline and
// progressive) and from the station's encoder.
TEST_F(VectorKernels, DecoderGivesTheScalarCodesPixels) {
  struct Sampling {
    int turbo;
    int ours;
  };
  const Sampling samplings[] = {{TJSAMP_GRAY, jpge::Y_ONLY},
                                {TJSAMP_444, jpge::H1V1},
                                {TJSAMP_422, jpge::H2V1},
                                {TJSAMP_440, -1},
                                {TJSAMP_420, jpge::H2V2}};
  for (const Picture& picture : pictures()) {
    if (picture.image.channels == 1) continue;
    for (const Sampling& sampling : samplings) {
      for (int quality : {30, 100}) {
        std::vector<std::pair<std::string, Bytes>> files = {
            {"turbo baseline", turbo_compress(picture.image, quality, sampling.turbo)},
            {"turbo progressive", turbo_compress(picture.image, quality, sampling.turbo, TJFLAG_PROGRESSIVE)}};
        if (sampling.ours >= 0)
          files.push_back({"ours", with_vector(false, [&] { return encode(picture.image, make_params(quality, sampling.ours)); })});
        for (const auto& [source, bytes] : files) {
          const Bytes& file = bytes;  // a structured binding cannot be captured by a lambda before C++20 in clang 14
          ASSERT_FALSE(file.empty());
          for (int req_comps : {4, 3}) {
            SCOPED_TRACE(picture.name + " " + source + " sampling " + std::to_string(sampling.turbo) + " q" +
                         std::to_string(quality) + " comps " + std::to_string(req_comps));
            const Bytes scalar = with_vector(false, [&] { return decode_pixels(file, req_comps); });
            ASSERT_FALSE(scalar.empty());
            for_each_target([&] {
              const Bytes vector = with_vector(true, [&] { return decode_pixels(file, req_comps); });
              ASSERT_EQ(vector.size(), scalar.size());
              EXPECT_EQ(max_difference(vector.data(), scalar.data(), scalar.size()), 0);
            });
          }
        }
      }
    }
  }
}

// Writes entropy-coded bits, most significant first, stuffing a zero after each FF byte.
class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  void put(std::uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; i--) {
      byte_ = static_cast<std::uint8_t>(byte_ << 1 | ((bits >> i) & 1));
      if (++filled_ == 8) {
        out_.push_back(byte_);
        if (byte_ == 0xFF) out_.push_back(0);
        byte_ = 0;
        filled_ = 0;
      }
    }
  }
  void pad() {
    while (filled_ != 0) put(1, 1);
  }

 private:
  Bytes& out_;
  std::uint8_t byte_ = 0;
  int filled_ = 0;
};

// A 16x16 YCbCr 4:2:0 baseline file (quantisation steps all 1) of one MCU whose blocks
// are flat grey except the first luminance block and the Cb block, which also hold
// `value` at zig-zag position k. Written here bit by bit, so that the decoder meets
// each coefficient position alone.
Bytes single_coefficient_file(int k, int value) {
  Bytes f;
  auto append = [&](std::initializer_list<int> bytes) {
    for (int b : bytes) f.push_back(static_cast<std::uint8_t>(b));
  };
  auto segment = [&](int marker, const Bytes& body) {
    const int length = static_cast<int>(body.size()) + 2;
    append({0xFF, marker, length >> 8, length & 0xFF});
    for (std::uint8_t b : body) f.push_back(b);
  };
  append({0xFF, 0xD8});
  Bytes dqt(65, 1);
  dqt[0] = 0x00;  // 8-bit steps, table 0
  segment(0xDB, dqt);
  segment(0xC0, {8, 0, 16, 0, 16, 3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0});
  // DC: the categories 0..11, four-bit codes 0..11.
  Bytes dc = {0x00, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int category = 0; category < 12; category++) dc.push_back(static_cast<std::uint8_t>(category));
  segment(0xC4, dc);
  // AC: end of block, sixteen zeros and every run with a size-5 value, eight-bit codes
  // in that order.
  Bytes ac = {0x10, 0, 0, 0, 0, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xF0};
  for (int run = 0; run < 16; run++) ac.push_back(static_cast<std::uint8_t>(run << 4 | 5));
  segment(0xC4, ac);
  segment(0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});

  BitWriter bits(f);
  auto block = [&](bool with_coefficient) {
    bits.put(0, 4);  // DC difference 0
    if (with_coefficient) {
      int run = k - 1;
      for (; run >= 16; run -= 16) bits.put(1, 8);  // sixteen zeros
      bits.put(static_cast<std::uint32_t>(2 + run), 8);
      bits.put(static_cast<std::uint32_t>(value < 0 ? value - 1 : value) & 31, 5);
    }
    if (!with_coefficient || k < 63) bits.put(0, 8);  // end of block
  };
  for (bool with_coefficient : {true, false, false, false, true, false}) block(with_coefficient);
  bits.pad();
  append({0xFF, 0xD9});
  return f;
}

// The inverse transforms skip the coefficients known to be zero (outside the top-left
// 2x2 or 4x4): a coefficient at any position must still reach the samples.
TEST_F(VectorKernels, DecoderGivesTheScalarCodesPixelsForEachCoefficientPosition) {
  for (int k = 1; k < 64; k++) {
    for (int value : {20, -31}) {
      SCOPED_TRACE("zig-zag position " + std::to_string(k) + " value " + std::to_string(value));
      const Bytes file = single_coefficient_file(k, value);
      const Bytes scalar = with_vector(false, [&] { return decode_pixels(file, 4); });
      ASSERT_EQ(scalar.size(), 16u * 16 * 4);
      // The coefficient shows: the picture is not the flat grey of the other blocks.
      ASSERT_NE(max_difference(scalar.data(), Bytes(scalar.size(), 128).data(), scalar.size()), 0);
      for_each_target([&] {
        const Bytes vector = with_vector(true, [&] { return decode_pixels(file, 4); });
        ASSERT_EQ(vector.size(), scalar.size());
        EXPECT_EQ(max_difference(vector.data(), scalar.data(), scalar.size()), 0);
      });
    }
  }
}

}  // namespace
}  // namespace varno::test::jpeg
