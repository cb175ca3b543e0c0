// JPEG codec's vector kernels against its scalar code: the same files from the encoder
// and the same pixels from the decoder, over every subsampling, a range of qualities,
// sizes that end inside a vector and inside a block, and progressive files; for each
// instruction set built that this processor has (SSE4, AVX2, AVX-512 here; NEON on ARM).
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "codec/jpeg_simd.h"
#include "codec/jpgd.h"
#include "codec/jpge.h"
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
  }
};

struct Picture {
  std::string name;
  Image image;
};

std::vector<Picture> pictures() {
  return {
      {"screen 800x480 rgbx", screen_image(800, 480, 4)},
      {"photo 400x240 rgbx", photo_image(400, 240, 4)},
      {"photo 203x77 rgb", photo_image(203, 77, 3)},  // ends inside a vector and a block
      {"photo 5x3 rgbx", photo_image(5, 3, 4)},       // narrower than a vector
      {"photo 1x1 rgb", photo_image(1, 1, 3)},
      {"photo 61x45 grey", photo_image(61, 45, 1)},
  };
}

TEST_F(VectorKernels, EncoderWritesTheScalarCodesBytes) {
  for_each_target([] {
    for (const Picture& picture : pictures()) {
      for (int subsampling : {jpge::Y_ONLY, jpge::H1V1, jpge::H2V1, jpge::H2V2}) {
        for (int quality : {1, 75, 100}) {
          for (bool two_pass : {false, true}) {
            SCOPED_TRACE(picture.name + " subsampling " + std::to_string(subsampling) + " q" + std::to_string(quality) +
                         (two_pass ? " two-pass" : ""));
            const Bytes vector =
                with_vector(true, [&] { return encode(picture.image, make_params(quality, subsampling, two_pass)); });
            const Bytes scalar =
                with_vector(false, [&] { return encode(picture.image, make_params(quality, subsampling, two_pass)); });
            ASSERT_FALSE(scalar.empty());
            EXPECT_TRUE(vector == scalar) << "sizes " << vector.size() << " and " << scalar.size();
          }
        }
      }
    }
  });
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
  for_each_target([&] {
    for (const Picture& picture : pictures()) {
      if (picture.image.channels == 1) continue;
      for (const Sampling& sampling : samplings) {
        for (int quality : {30, 100}) {
          std::vector<std::pair<std::string, Bytes>> files = {
              {"turbo baseline", turbo_compress(picture.image, quality, sampling.turbo)},
              {"turbo progressive", turbo_compress(picture.image, quality, sampling.turbo, TJFLAG_PROGRESSIVE)}};
          if (sampling.ours >= 0) files.push_back({"ours", encode(picture.image, make_params(quality, sampling.ours))});
          for (const auto& [source, bytes] : files) {
            const Bytes& file = bytes;  // a structured binding cannot be captured by a lambda before C++20 in clang 14
            ASSERT_FALSE(file.empty());
            for (int req_comps : {4, 3}) {
              SCOPED_TRACE(picture.name + " " + source + " sampling " + std::to_string(sampling.turbo) + " q" +
                           std::to_string(quality) + " comps " + std::to_string(req_comps));
              const Bytes vector = with_vector(true, [&] { return decode_pixels(file, req_comps); });
              const Bytes scalar = with_vector(false, [&] { return decode_pixels(file, req_comps); });
              ASSERT_FALSE(scalar.empty());
              ASSERT_EQ(vector.size(), scalar.size());
              EXPECT_EQ(max_difference(vector.data(), scalar.data(), scalar.size()), 0);
            }
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace varno::test::jpeg
