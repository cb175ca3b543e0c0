// JPEG encoder: files that libjpeg-turbo decodes to the quality libjpeg-turbo's own
// encoder reaches, the quantisation tables, the headers, the refusals and the buffer limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "codec/jpeg_simd.h"
#include "codec/jpge.h"
#include "tests/support/test_support.h"
#include "tests/unit/jpeg_support.h"

namespace varno::test::jpeg {
namespace {


int turbo_subsampling(int subsampling) {
  switch (subsampling) {
    case jpge::Y_ONLY:
      return TJSAMP_GRAY;
    case jpge::H1V1:
      return TJSAMP_444;
    case jpge::H2V1:
      return TJSAMP_422;
    default:
      return TJSAMP_420;
  }
}

// The luminance the encoder derives from red, green and blue.
Image luminance(const Image& img) {
  Image grey(img.width, img.height, 1);
  for (std::size_t i = 0; i < grey.pixels.size(); i++) {
    const std::uint8_t* p = &img.pixels[i * img.channels];
    grey.pixels[i] = static_cast<std::uint8_t>((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16);
  }
  return grey;
}

// Mean squared error of a file decoded by libjpeg-turbo against the reference pixels.
double decoded_mse(const std::vector<std::uint8_t>& file, const Image& reference) {
  Image decoded(0, 0, 0);
  if (!turbo_decompress(file, reference.channels, &decoded) || decoded.pixels.size() != reference.pixels.size())
    return 65536;
  return mean_squared_error(decoded.pixels.data(), reference.pixels.data(), reference.pixels.size());
}

constexpr double kOneTenthDecibel = 1.0233;  // 10^(0.1 / 10)

std::vector<std::uint8_t> quant_table(const std::vector<std::uint8_t>& file, int id) {
  for (const Segment& s : header_segments(file))
    if (s.marker == 0xDB && !s.body.empty() && s.body[0] == id) return {s.body.begin() + 1, s.body.end()};
  return {};
}

// A mix of a natural picture (left) and a screen-like one (right), so that both
// textured and flat blocks are coded.
Image test_image(int width, int height) {
  Image img = photo_image(width, height);
  const Image screen = screen_image(width, height, 3);
  for (int y = 0; y < height; y++)
    for (int x = width / 2; x < width; x++) std::copy_n(screen.at(x, y), 3, img.at(x, y));
  return img;
}

using OracleCase = std::tuple<std::pair<int, int>, int, int>;  // size, subsampling, quality

class EncoderOracle : public testing::TestWithParam<OracleCase> {};

// libjpeg-turbo decodes every file, and the pixels are as close to the source as those
// of libjpeg-turbo's own encoding with the same quality and subsampling.
// The second pass only changes the Huffman tables: same pixels, no larger file.
TEST_P(EncoderOracle, DecodesAsWellAsLibjpegTurbosOwnEncoding) {
  const auto [size, subsampling, quality] = GetParam();
  const Image src = test_image(size.first, size.second);
  const Image reference = subsampling == jpge::Y_ONLY ? luminance(src) : src;

  const std::vector<std::uint8_t> one_pass = encode(src, make_params(quality, subsampling));
  const std::vector<std::uint8_t> two_pass = encode(src, make_params(quality, subsampling, true));
  const std::vector<std::uint8_t> turbo = turbo_compress(src, quality, turbo_subsampling(subsampling));
  ASSERT_FALSE(one_pass.empty());
  ASSERT_FALSE(two_pass.empty());
  ASSERT_FALSE(turbo.empty());

  // Within 0.1 dB, unless both are so close to lossless (quality 100) that the rounding of
  // single coefficients decides: then within 0.1 in mean squared error.
  const double ours = decoded_mse(one_pass, reference);
  const double theirs = decoded_mse(turbo, reference);
  EXPECT_LE(ours, std::max(theirs * kOneTenthDecibel, theirs + 0.1)) << "mean squared errors " << ours << " vs " << theirs;

  Image a(0, 0, 0), b(0, 0, 0);
  ASSERT_TRUE(turbo_decompress(one_pass, reference.channels, &a));
  ASSERT_TRUE(turbo_decompress(two_pass, reference.channels, &b));
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_LE(two_pass.size(), one_pass.size());
}

std::string oracle_case_name(const testing::TestParamInfo<OracleCase>& info) {
  static const char* const kSubsampling[] = {"Y", "H1V1", "H2V1", "H2V2"};
  const auto [size, subsampling, quality] = info.param;
  return std::to_string(size.first) + "x" + std::to_string(size.second) + "_" + kSubsampling[subsampling] + "_q" +
         std::to_string(quality);
}

INSTANTIATE_TEST_SUITE_P(
    SizesSubsamplingsQualities, EncoderOracle,
    testing::Combine(testing::Values(std::pair{1, 1}, std::pair{7, 9}, std::pair{16, 16}, std::pair{800, 480}),
                     testing::Values(jpge::Y_ONLY, jpge::H1V1, jpge::H2V1, jpge::H2V2), testing::Values(1, 50, 85, 100)),
    oracle_case_name);

// The quality scaling of the Annex K tables is the usual one, so libjpeg-turbo writes the
// same tables; quality 1 clamps every entry to 255, 100 to 1.
// The quantiser divides in 16 bits by a reciprocal and a scale; the quotients must be
// those of the integer division for every step and every magnitude a coefficient plus
// half a step can reach.
TEST(Encoder, DivisionByEveryStepIsExact) {
  for (int step = 1; step <= 255; step++) {
    jpeg_simd::divisors divisors{};
    jpeg_simd::set_divisor(divisors, 5, step);
    EXPECT_EQ(divisors.half_step[5], step / 2);
    for (unsigned n = 0; n < 2048; n++) ASSERT_EQ(jpeg_simd::divide(n, divisors, 5), static_cast<int>(n / step)) << n << " / " << step;
  }
}

TEST(Encoder, QuantisationTablesMatchLibjpegTurbosScaling) {
  const Image src = photo_image(16, 16);
  for (int quality : {1, 10, 50, 85, 100}) {
    SCOPED_TRACE(quality);
    const std::vector<std::uint8_t> ours = encode(src, make_params(quality, jpge::H2V2));
    const std::vector<std::uint8_t> turbo = turbo_compress(src, quality, TJSAMP_420);
    for (int id : {0, 1}) {
      const std::vector<std::uint8_t> table = quant_table(ours, id);
      ASSERT_EQ(table.size(), 64u);
      EXPECT_EQ(table, quant_table(turbo, id));
      if (quality == 1) {
        EXPECT_EQ(table, std::vector<std::uint8_t>(64, 255));
      }
      if (quality == 100) {
        EXPECT_EQ(table, std::vector<std::uint8_t>(64, 1));
      }
    }
  }
  jpge::params p = make_params(75, jpge::H1V1);
  p.no_chroma_discrimination = true;
  const std::vector<std::uint8_t> file = encode(src, p);
  EXPECT_EQ(quant_table(file, 1), quant_table(file, 0));
}

TEST(Encoder, HeadersComeInTheirFixedOrder) {
  const Image src = photo_image(20, 10);
  struct Case {
    int subsampling;
    std::vector<int> markers;
    std::vector<std::uint8_t> sof_components;  // id, sampling, table per component
  };
  const Case cases[] = {
      {jpge::Y_ONLY, {0xD8, 0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA}, {1, 0x11, 0}},
      {jpge::H2V2,
       {0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA},
       {1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}},
      {jpge::H2V1,
       {0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA},
       {1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subsampling);
    const std::vector<std::uint8_t> file = encode(src, make_params(85, c.subsampling));
    const std::vector<Segment> segments = header_segments(file);
    std::vector<int> markers;
    for (const Segment& s : segments) markers.push_back(s.marker);
    EXPECT_EQ(markers, c.markers);

    const std::vector<std::uint8_t> jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(segments[1].body, jfif);
    const auto sof = std::find_if(segments.begin(), segments.end(), [](const Segment& s) { return s.marker == 0xC0; });
    ASSERT_NE(sof, segments.end());
    std::vector<std::uint8_t> expected_sof = {8, 0, 10, 0, 20, static_cast<std::uint8_t>(c.sof_components.size() / 3)};
    expected_sof.insert(expected_sof.end(), c.sof_components.begin(), c.sof_components.end());
    EXPECT_EQ(sof->body, expected_sof);
    const std::vector<std::uint8_t>& sos = segments.back().body;
    EXPECT_EQ(std::vector<std::uint8_t>(sos.end() - 3, sos.end()), (std::vector<std::uint8_t>{0, 63, 0}));
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file.back(), 0xD9);
  }
}

// The in-memory entry never writes past the capacity: a buffer one byte short of the
// file fails, leaves the size 0 and the bytes behind the capacity untouched.
TEST(Encoder, BufferOneByteTooSmallFails) {
  const Image src = photo_image(64, 48);
  for (bool two_pass : {false, true}) {
    SCOPED_TRACE(two_pass);
    const jpge::params p = make_params(90, jpge::H2V2, two_pass);
    const std::vector<std::uint8_t> file = encode(src, p);
    ASSERT_FALSE(file.empty());

    std::vector<std::uint8_t> buf(file.size() + 16, 0xAA);
    int size = static_cast<int>(file.size());
    ASSERT_TRUE(jpge::compress_image_to_jpeg_file_in_memory(buf.data(), size, 64, 48, 3, src.pixels.data(), p));
    EXPECT_EQ(size, static_cast<int>(file.size()));
    EXPECT_TRUE(std::equal(file.begin(), file.end(), buf.begin()));

    std::fill(buf.begin(), buf.end(), 0xAA);
    size = static_cast<int>(file.size()) - 1;
    EXPECT_FALSE(jpge::compress_image_to_jpeg_file_in_memory(buf.data(), size, 64, 48, 3, src.pixels.data(), p));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(std::all_of(buf.begin() + static_cast<long>(file.size()) - 1, buf.end(),
                            [](std::uint8_t b) { return b == 0xAA; }));
  }
}

// The fourth byte of a pixel is ignored: the file equals the one of the same pixels with
// the fourth bytes 0, and the one of 3-byte pixels. Also for runs of one colour broken by
// pixels that differ from it in a single byte, at even and odd places in the run.
TEST(Encoder, FourthChannelIsIgnored) {
  Image runs(33, 17, 4);
  Noise noise(3);
  for (int y = 0; y < runs.height; y++) {
    for (int x = 0; x < runs.width; x++) {
      std::uint8_t* p = runs.at(x, y);
      p[0] = 14;
      p[1] = 18;
      p[2] = 26;
      p[3] = static_cast<std::uint8_t>(noise.next());
      if ((x + y) % 5 == 0) p[(x + y) % 3] = 90;
    }
  }
  for (const Image& noisy_alpha : {photo_image(33, 17, 4), runs}) {
    Image zero_alpha = noisy_alpha;
    Image rgb(33, 17, 3);
    for (std::size_t i = 0; i < rgb.pixels.size() / 3; i++) {
      zero_alpha.pixels[i * 4 + 3] = 0;
      std::copy_n(&noisy_alpha.pixels[i * 4], 3, &rgb.pixels[i * 3]);
    }
    for (int subsampling : {jpge::Y_ONLY, jpge::H2V2}) {
      const jpge::params p = make_params(75, subsampling);
      const std::vector<std::uint8_t> file = encode(noisy_alpha, p);
      ASSERT_FALSE(file.empty());
      EXPECT_EQ(file, encode(zero_alpha, p));
      EXPECT_EQ(file, encode(rgb, p));
    }
  }
}

TEST(Encoder, GreyInputCodesNeutralChroma) {
  Image grey(24, 16, 1);
  for (std::size_t i = 0; i < grey.pixels.size(); i++) grey.pixels[i] = static_cast<std::uint8_t>(i * 7);
  Image rgb(24, 16, 3);
  for (std::size_t i = 0; i < grey.pixels.size(); i++) std::fill_n(&rgb.pixels[i * 3], 3, grey.pixels[i]);
  for (int subsampling : {jpge::Y_ONLY, jpge::H1V1, jpge::H2V2})
    EXPECT_EQ(encode(grey, make_params(80, subsampling)), encode(rgb, make_params(80, subsampling)));
}

TEST(Encoder, RefusesBadArguments) {
  const Image src = photo_image(8, 8);
  struct Case {
    const char* what;
    int width, height, channels, quality, subsampling;
  };
  const Case cases[] = {
      {"width 0", 0, 8, 3, 85, 3},          {"height 0", 8, 0, 3, 85, 3},
      {"width over 16 bits", 65536, 1, 3, 85, 3}, {"2 channels", 8, 8, 2, 85, 3},
      {"5 channels", 8, 8, 5, 85, 3},       {"quality 0", 8, 8, 3, 0, 3},
      {"quality 101", 8, 8, 3, 101, 3},     {"subsampling 4", 8, 8, 3, 85, 4},
      {"subsampling -1", 8, 8, 3, 85, -1},
  };
  std::vector<std::uint8_t> buf(1 << 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int size = static_cast<int>(buf.size());
    EXPECT_FALSE(jpge::compress_image_to_jpeg_file_in_memory(buf.data(), size, c.width, c.height, c.channels,
                                                             src.pixels.data(), make_params(c.quality, c.subsampling)));
    EXPECT_EQ(size, 0);
  }
  int size = static_cast<int>(buf.size());
  EXPECT_FALSE(jpge::compress_image_to_jpeg_file_in_memory(buf.data(), size, 8, 8, 3, nullptr, jpge::params()));
  size = 0;
  EXPECT_FALSE(jpge::compress_image_to_jpeg_file_in_memory(buf.data(), size, 8, 8, 3, src.pixels.data(), jpge::params()));
  size = 100;
  EXPECT_FALSE(jpge::compress_image_to_jpeg_file_in_memory(nullptr, size, 8, 8, 3, src.pixels.data(), jpge::params()));
  EXPECT_EQ(size, 0);
}

// Rows are accepted only while a pass runs and only as many as the image has; the null
// row that ends a pass only after the last row.
TEST(Encoder, RowsOutsideAPassAreRefused) {
  const Image src = photo_image(8, 3);
  std::vector<std::uint8_t> buf(4096);
  jpge::memory_stream stream(buf.data(), static_cast<int>(buf.size()));
  jpge::jpeg_encoder encoder;
  EXPECT_FALSE(encoder.process_scanline(src.at(0, 0)));
  ASSERT_TRUE(encoder.init(&stream, 8, 3, 3, jpge::params()));
  EXPECT_TRUE(encoder.process_scanline(src.at(0, 0)));
  EXPECT_FALSE(encoder.process_scanline(nullptr));
  EXPECT_TRUE(encoder.process_scanline(src.at(0, 1)));
  EXPECT_TRUE(encoder.process_scanline(src.at(0, 2)));
  EXPECT_FALSE(encoder.process_scanline(src.at(0, 2)));
  EXPECT_TRUE(encoder.process_scanline(nullptr));
  EXPECT_TRUE(encoder.finished());
  EXPECT_FALSE(encoder.process_scanline(src.at(0, 0)));
  EXPECT_FALSE(encoder.process_scanline(nullptr));
  encoder.deinit();

  // The file is complete.
  EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + stream.size()), encode(src, jpge::params()));
}

TEST(Encoder, FileEntryWritesTheSameBytesAndReportsFailures) {
  TempDir dir;
  const Image src = photo_image(40, 30);
  const std::string name = dir.path() + "/screen.jpg";
  ASSERT_TRUE(jpge::compress_image_to_jpeg_file(name.c_str(), 40, 30, 3, src.pixels.data(), jpge::params()));
  const std::string written = readFile(name);
  const std::vector<std::uint8_t> file = encode(src, jpge::params());
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), file);

  EXPECT_FALSE(jpge::compress_image_to_jpeg_file((dir.path() + "/no/such/dir.jpg").c_str(), 40, 30, 3,
                                                 src.pixels.data(), jpge::params()));
  // /dev/full takes the buffered writes and fails when they are flushed at the close.
  EXPECT_FALSE(jpge::compress_image_to_jpeg_file("/dev/full", 40, 30, 3, src.pixels.data(), jpge::params()));
}

}  // namespace
}  // namespace varno::test::jpeg
