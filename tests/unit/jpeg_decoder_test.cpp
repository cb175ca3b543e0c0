// JPEG decoder: files written by libjpeg-turbo's cjpeg decode to libjpeg-turbo's pixels,
// progressive equals baseline, cut-off files still give an image, and every malformed or
// unsupported file is refused cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/jpgd.h"
#include "codec/jpge.h"
#include "tests/support/test_support.h"
#include "tests/unit/jpeg_support.h"

namespace varno::test::jpeg {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kDataDir = std::string(VARNO_SOURCE_DIR) + "/tests/data/jpeg";

Bytes read_bytes(const std::string& path) {
  const std::string text = readFile(path);
  return {text.begin(), text.end()};
}

// Our decoding of a file into req_comps bytes per pixel; an image of width 0 on failure.
Image decode(const Bytes& file, int req_comps, int* file_comps = nullptr) {
  int width = -1, height = -1, comps = -1;
  unsigned char* pixels = jpgd::decompress_jpeg_image_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                                                  &height, &comps, req_comps);
  if (file_comps) *file_comps = comps;
  if (!pixels) {
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(comps, 0);
    return Image(0, 0, req_comps);
  }
  Image img(width, height, req_comps);
  std::copy_n(pixels, img.pixels.size(), img.pixels.begin());
  std::free(pixels);
  return img;
}

// The status the decoder ends with on a file: its first error, or JPGD_DONE.
int decode_status(const Bytes& file) {
  jpgd::jpeg_decoder_mem_stream stream(file.data(), static_cast<unsigned int>(file.size()));
  jpgd::jpeg_decoder decoder(&stream);
  int status = decoder.begin_decoding();
  const void* line = nullptr;
  unsigned int length = 0;
  while (status == jpgd::JPGD_SUCCESS) status = decoder.decode(&line, &length);
  return status;
}

// libjpeg-turbo's cjpeg run on an image with the given options.
Bytes cjpeg(const Image& src, const std::string& options) {
  TempDir dir;
  const std::string in = dir.path() + "/in.pnm", out = dir.path() + "/out.jpg";
  std::string pnm = (src.channels == 1 ? "P5\n" : "P6\n") + std::to_string(src.width) + " " +
                    std::to_string(src.height) + "\n255\n";
  pnm.append(src.pixels.begin(), src.pixels.end());
  writeFile(in, pnm);
  const CommandResult result = runCommand("cjpeg " + options + " -outfile " + out + " " + in);
  EXPECT_EQ(result.status, 0) << result.output;
  return read_bytes(out);
}

Bytes encode(const Image& img, int quality, int subsampling) {
  jpge::params p;
  p.quality = quality;
  p.subsampling = subsampling;
  Bytes buf(static_cast<std::size_t>(img.width) * img.height * 4 + 2048);
  int size = static_cast<int>(buf.size());
  EXPECT_TRUE(jpge::compress_image_to_jpeg_file_in_memory(buf.data(), size, img.width, img.height, img.channels,
                                                          img.pixels.data(), p));
  buf.resize(static_cast<std::size_t>(size));
  return buf;
}

Segment segment(const Bytes& file, int marker) {
  for (const Segment& s : header_segments(file))
    if (s.marker == marker) return s;
  ADD_FAILURE() << "no marker " << marker;
  return {};
}

// Offset in the file just behind the scan header, where the entropy-coded data starts.
std::size_t data_start(const Bytes& file) {
  const Segment sos = segment(file, 0xDA);
  return sos.offset + 4 + sos.body.size();
}

// Offset in the file of byte i of the body of the first segment with this marker.
std::size_t body_offset(const Bytes& file, int marker, std::size_t i) { return segment(file, marker).offset + 4 + i; }

// The photographic test picture, with an odd size so that the last MCUs are partial.
const Image& source() {
  static const Image img = photo_image(203, 157);
  return img;
}

struct CjpegCase {
  const char* options;
  int turbo_flags;  // how libjpeg-turbo upsamples for the comparison
  int max_difference;
};

// Files of every kind cjpeg writes decode to libjpeg-turbo's pixels. The transform and
// colour conversion are the same integer arithmetic, so without 2x2 chroma the pixels
// are equal (libjpeg-turbo replicating chroma for 2x1 and 1x2 as we do). 2x2 chroma we
// upsample in the frequency domain, libjpeg-turbo with its triangle filter; the two
// differ at sharp colour edges (by up to 36 levels on this picture) while agreeing on
// the whole to better than 40 dB.
TEST(Decoder, MatchesLibjpegTurboOnCjpegFiles) {
  const CjpegCase cases[] = {
      {"-quality 85 -sample 1x1", 0, 0},
      {"-quality 85 -sample 2x1", TJFLAG_FASTUPSAMPLE, 0},
      {"-quality 85 -sample 1x2", TJFLAG_FASTUPSAMPLE, 0},
      {"-quality 85 -sample 2x2", 0, 40},
      {"-quality 50 -progressive -sample 1x1", 0, 0},
      {"-quality 75 -progressive -sample 2x2", 0, 40},
      {"-quality 90 -restart 1 -sample 1x1", 0, 0},
      {"-quality 90 -restart 3B -sample 2x2", 0, 40},
      {"-quality 95 -optimize -sample 1x1", 0, 0},
      {"-quality 100 -sample 1x1", 0, 0},
      {"-quality 85 -grayscale", 0, 0},
      {"-quality 60 -grayscale -progressive -restart 2B", 0, 0},
  };
  for (const CjpegCase& c : cases) {
    SCOPED_TRACE(c.options);
    const Bytes file = cjpeg(source(), c.options);
    const int channels = std::string(c.options).find("grayscale") != std::string::npos ? 1 : 3;
    int file_comps = 0;
    const Image ours = decode(file, channels, &file_comps);
    Image theirs(0, 0, 0);
    ASSERT_TRUE(turbo_decompress(file, channels, &theirs, c.turbo_flags));
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    EXPECT_EQ(file_comps, channels);
    EXPECT_LE(max_difference(ours.pixels.data(), theirs.pixels.data(), ours.pixels.size()), c.max_difference);
    EXPECT_GT(psnr(ours.pixels.data(), theirs.pixels.data(), ours.pixels.size()), 40);
  }
}

TEST(Decoder, ProgressiveDecodesToTheSamePixelsAsBaseline) {
  for (const char* options : {"-quality 80 -sample 1x1", "-quality 80 -sample 2x2", "-quality 70 -grayscale"}) {
    SCOPED_TRACE(options);
    const Image baseline = decode(cjpeg(source(), options), 3);
    const Image progressive = decode(cjpeg(source(), std::string(options) + " -progressive"), 3);
    ASSERT_EQ(baseline.width, source().width);
    EXPECT_EQ(progressive.pixels, baseline.pixels);
  }
}

// A file cut off inside the entropy-coded data still gives a whole image, with the rows
// before the cut as in the full file; cut inside the headers it is refused.
TEST(Decoder, CutOffFileStillYieldsAnImage) {
  for (const char* options : {"-quality 85 -sample 2x2", "-quality 85 -progressive", "-restart 1 -grayscale"}) {
    SCOPED_TRACE(options);
    const Bytes file = cjpeg(source(), options);
    const Image full = decode(file, 3);
    const std::size_t start = data_start(file), middle = start + (file.size() - start) / 2;
    for (std::size_t cut : {start + 1, middle, file.size() - 3}) {
      SCOPED_TRACE(cut);
      const Image partial = decode(Bytes(file.begin(), file.begin() + static_cast<long>(cut)), 3);
      ASSERT_EQ(partial.width, full.width);
      ASSERT_EQ(partial.height, full.height);
      if (cut == middle && std::string(options).find("progressive") == std::string::npos) {
        EXPECT_TRUE(std::equal(full.pixels.begin(), full.pixels.begin() + full.width * 3 * 16, partial.pixels.begin()));
      }
    }
    EXPECT_EQ(decode(Bytes(file.begin(), file.begin() + static_cast<long>(start) - 5), 3).width, 0);
  }
}

// Our own files come back in the byte order they were encoded in, with the fourth byte
// 255, and as libjpeg-turbo decodes them; a 1x1 image makes a complete file.
TEST(Decoder, RoundTripsOurOwnFiles) {
  struct Case {
    int width, height, subsampling;
  };
  for (const Case& c : {Case{1, 1, jpge::H2V2}, Case{7, 9, jpge::H1V1}, Case{800, 480, jpge::H2V2},
                        Case{65, 33, jpge::H2V1}, Case{40, 24, jpge::Y_ONLY}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Image src = photo_image(c.width, c.height, 4);
    const Bytes file = encode(src, 95, c.subsampling);
    int comps = 0;
    const Image ours = decode(file, 4, &comps);
    Image theirs(0, 0, 0);
    ASSERT_TRUE(turbo_decompress(file, 4, &theirs, c.subsampling == jpge::H2V1 ? TJFLAG_FASTUPSAMPLE : 0));
    ASSERT_EQ(ours.width, c.width);
    ASSERT_EQ(ours.height, c.height);
    EXPECT_EQ(comps, c.subsampling == jpge::Y_ONLY ? 1 : 3);

    Image src_rgb(c.width, c.height, 3), ours_rgb(c.width, c.height, 3), theirs_rgb(c.width, c.height, 3);
    for (std::size_t i = 0; i < src_rgb.pixels.size() / 3; i++) {
      EXPECT_EQ(ours.pixels[i * 4 + 3], 255);
      std::copy_n(&src.pixels[i * 4], 3, &src_rgb.pixels[i * 3]);
      std::copy_n(&ours.pixels[i * 4], 3, &ours_rgb.pixels[i * 3]);
      std::copy_n(&theirs.pixels[i * 4], 3, &theirs_rgb.pixels[i * 3]);
    }
    const std::size_t n = src_rgb.pixels.size();
    EXPECT_LE(max_difference(ours_rgb.pixels.data(), theirs_rgb.pixels.data(), n), c.subsampling == jpge::H2V2 ? 40 : 0);
    if (c.subsampling != jpge::Y_ONLY) {
      EXPECT_GT(psnr(ours_rgb.pixels.data(), src_rgb.pixels.data(), n), 30);
    }
  }
}

// Blocks whose coefficients lie only in their first row (vertical stripes) or first column
// (horizontal stripes), next to flat blocks and full ones, in every subsampling: the
// transforms take shortcuts for the first three kinds, and the colour conversion copies
// the runs of equal pixels. Only the 2x2 chroma upsampling differs from libjpeg-turbo's.
TEST(Decoder, StripedFlatAndFullBlocksDecodeAsLibjpegTurbo) {
  Image src(64, 48, 4);
  Noise noise(5);
  for (int y = 0; y < src.height; y++) {
    for (int x = 0; x < src.width; x++) {
      const int kind = (x / 16 + 2 * (y / 16)) % 4;
      const bool on = kind == 1 ? x % 8 < 4 : kind == 2 ? y % 8 < 4 : kind == 3 && noise.next() % 2;
      std::uint8_t* p = src.at(x, y);
      p[0] = on ? 200 : 30;
      p[1] = on ? 60 : 90;
      p[2] = on ? 40 : 160;
      p[3] = 0;
    }
  }
  for (int subsampling : {jpge::Y_ONLY, jpge::H1V1, jpge::H2V1, jpge::H2V2}) {
    for (int quality : {75, 100}) {
      SCOPED_TRACE("subsampling " + std::to_string(subsampling) + ", quality " + std::to_string(quality));
      const Bytes file = encode(src, quality, subsampling);
      const Image ours = decode(file, 4);
      Image theirs(0, 0, 0);
      ASSERT_TRUE(turbo_decompress(file, 4, &theirs, subsampling == jpge::H2V1 ? TJFLAG_FASTUPSAMPLE : 0));
      ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
      const std::size_t n = ours.pixels.size();
      if (subsampling == jpge::H2V2)  // upsampled otherwise: the sharp chroma edges ring
        EXPECT_GT(psnr(ours.pixels.data(), theirs.pixels.data(), n), 25);
      else
        EXPECT_EQ(max_difference(ours.pixels.data(), theirs.pixels.data(), n), 0);
    }
  }
}

// Three and one requested bytes per pixel derive from the four-byte pixels: the first
// three bytes, or the luminance; a greyscale file repeats its sample.
TEST(Decoder, ShapesTheRequestedComponents) {
  for (int subsampling : {jpge::H2V2, jpge::Y_ONLY}) {
    SCOPED_TRACE(subsampling);
    const Bytes file = encode(photo_image(21, 13), 85, subsampling);
    const Image rgba = decode(file, 4), rgb = decode(file, 3), grey = decode(file, 1);
    ASSERT_EQ(rgba.width, 21);
    ASSERT_EQ(rgb.width, 21);
    ASSERT_EQ(grey.width, 21);
    for (std::size_t i = 0; i < grey.pixels.size(); i++) {
      const std::uint8_t* p = &rgba.pixels[i * 4];
      EXPECT_TRUE(std::equal(p, p + 3, &rgb.pixels[i * 3]));
      EXPECT_EQ(grey.pixels[i], (19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16);
      if (subsampling == jpge::Y_ONLY) {
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[0], p[2]);
      }
    }
  }
  EXPECT_EQ(decode(encode(photo_image(8, 8), 85, jpge::H1V1), 2).width, 0);
}

struct RefusalCase {
  const char* what;
  Bytes file;
  int status;
};

// Mutations of a small file of ours, each of which the decoder must refuse.
std::vector<RefusalCase> mutated_files() {
  const Bytes good = encode(photo_image(32, 16), 80, jpge::H2V2);
  auto with = [&](int marker, std::size_t i, std::uint8_t value) {
    Bytes f = good;
    f[body_offset(good, marker, i)] = value;
    return f;
  };
  auto with_marker = [&](int marker, std::uint8_t replacement) {
    Bytes f = good;
    f[segment(good, marker).offset + 1] = replacement;
    return f;
  };
  auto with_size = [&](int width, int height) {
    Bytes f = with(0xC0, 1, static_cast<std::uint8_t>(height >> 8));
    f[body_offset(good, 0xC0, 2)] = static_cast<std::uint8_t>(height);
    f[body_offset(good, 0xC0, 3)] = static_cast<std::uint8_t>(width >> 8);
    f[body_offset(good, 0xC0, 4)] = static_cast<std::uint8_t>(width);
    return f;
  };
  Bytes no_huffman_tables;
  for (const Segment& s : header_segments(good))
    if (s.marker != 0xC4 && s.marker != 0xDA)
      no_huffman_tables.insert(no_huffman_tables.end(), good.begin() + static_cast<long>(s.offset),
                               good.begin() + static_cast<long>(s.offset + (s.marker == 0xD8 ? 2 : 4 + s.body.size())));
  no_huffman_tables.insert(no_huffman_tables.end(), good.begin() + static_cast<long>(segment(good, 0xDA).offset),
                           good.end());
  Bytes far_soi(4096, 0), near_soi(4000, 0), eoi_first = {0xFF, 0xD9};
  for (Bytes* f : {&far_soi, &near_soi, &eoi_first}) f->insert(f->end(), good.begin(), good.end());
  Bytes headers_only(good.begin(), good.begin() + static_cast<long>(segment(good, 0xDA).offset));
  headers_only.insert(headers_only.end(), {0xFF, 0xD9});
  Bytes short_segment = good;
  short_segment[segment(good, 0xE0).offset + 3] = 1;  // APP0 length 1

  return {
      {"a good file", good, jpgd::JPGD_DONE},
      {"SOI within the first 4096 bytes", near_soi, jpgd::JPGD_DONE},
      {"no SOI within the first 4096 bytes", far_soi, jpgd::JPGD_NOT_JPEG},
      {"EOI before SOI", eoi_first, jpgd::JPGD_NOT_JPEG},
      {"empty", {}, jpgd::JPGD_NOT_JPEG},
      {"12-bit samples", with(0xC0, 0, 12), jpgd::JPGD_UNSUPPORTED_FRAME},
      {"lossless frame", with_marker(0xC0, 0xC3), jpgd::JPGD_UNSUPPORTED_FRAME},
      {"arithmetic frame", with_marker(0xC0, 0xC9), jpgd::JPGD_UNSUPPORTED_FRAME},
      {"hierarchical frame", with_marker(0xC0, 0xC5), jpgd::JPGD_UNSUPPORTED_FRAME},
      {"arithmetic conditioning", with_marker(0xE0, 0xCC), jpgd::JPGD_UNSUPPORTED_FRAME},
      {"restart marker outside a scan", with_marker(0xE0, 0xD3), jpgd::JPGD_BAD_MARKER},
      {"TEM marker", with_marker(0xE0, 0x01), jpgd::JPGD_BAD_MARKER},
      {"EOI before the first scan", headers_only, jpgd::JPGD_BAD_MARKER},
      {"chroma sampled 2x2", with(0xC0, 6 + 3 + 1, 0x22), jpgd::JPGD_UNSUPPORTED_SAMPLING},
      {"chroma sampled 1x2", with(0xC0, 6 + 6 + 1, 0x12), jpgd::JPGD_UNSUPPORTED_SAMPLING},
      {"luminance sampled 4x1", with(0xC0, 6 + 1, 0x41), jpgd::JPGD_UNSUPPORTED_SAMPLING},
      {"width 0", with_size(0, 16), jpgd::JPGD_BAD_DIMENSIONS},
      {"width 16385", with_size(16385, 16), jpgd::JPGD_BAD_DIMENSIONS},
      {"16384 x 16384 pixels", with_size(16384, 16384), jpgd::JPGD_BAD_DIMENSIONS},
      {"quantisation table 4", with(0xC0, 6 + 2, 4), jpgd::JPGD_BAD_TABLE},
      {"quantisation table never defined", with(0xC0, 6 + 2, 2), jpgd::JPGD_MISSING_TABLE},
      {"16-bit quantisation table cut short", with(0xDB, 0, 0x10), jpgd::JPGD_BAD_TABLE},
      {"Huffman table class 2", with(0xC4, 0, 0x20), jpgd::JPGD_BAD_TABLE},
      {"Huffman table longer than its segment", with(0xC4, 16, 200), jpgd::JPGD_BAD_TABLE},
      {"no Huffman tables", no_huffman_tables, jpgd::JPGD_MISSING_TABLE},
      {"scan uses an undefined DC table", with(0xDA, 2, 0x20), jpgd::JPGD_MISSING_TABLE},
      {"scan names an unknown component", with(0xDA, 1, 9), jpgd::JPGD_BAD_SCAN},
      {"scan names a component twice", with(0xDA, 3, 1), jpgd::JPGD_BAD_SCAN},
      {"segment length 1", short_segment, jpgd::JPGD_BAD_MARKER},
  };
}

TEST(Decoder, RefusesWhatItCannotDecode) {
  std::vector<RefusalCase> cases = mutated_files();
  const std::pair<const char*, int> data_files[] = {
      {"testimgari.jpg", jpgd::JPGD_UNSUPPORTED_FRAME},
      {"jpg-cmyk-1.jpg", jpgd::JPGD_UNSUPPORTED_COLORSPACE},
      {"grayscale_16x24_sampling2x2.jpg", jpgd::JPGD_UNSUPPORTED_SAMPLING},
      {"null_height.jpg", jpgd::JPGD_BAD_DIMENSIONS},
      {"max_size.jpg", jpgd::JPGD_BAD_DIMENSIONS},
      {"derive-huffman-codes-overflow.jpg", jpgd::JPGD_BAD_TABLE},
  };
  for (const auto& [name, status] : data_files) cases.push_back({name, read_bytes(kDataDir + "/" + name), status});

  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_status(c.file), c.status);
    EXPECT_EQ(decode(c.file, 4).width == 0, c.status != jpgd::JPGD_DONE);
  }
}

// A progressive file that goes on with scan after scan is refused once it passes the
// limit, without decoding them all.
TEST(Decoder, RefusesTooManyScans) {
  const Bytes file = cjpeg(source(), "-progressive -sample 1x1");
  auto with_refinements = [&](int count) {
    Bytes f(file.begin(), file.end() - 2);  // without EOI
    // Refinement of the DC bit 0 of the three components: one bit per block.
    const Bytes scan = {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0, 3, 0, 0, 0, 0x10};
    for (int i = 0; i < count; i++) f.insert(f.end(), scan.begin(), scan.end());
    f.insert(f.end(), {0xFF, 0xD9});
    return f;
  };
  int scans = 0;
  for (std::size_t i = 0; i + 1 < file.size(); i++) scans += file[i] == 0xFF && file[i + 1] == 0xDA;
  EXPECT_EQ(decode_status(with_refinements(jpgd::kMaxScans - scans)), jpgd::JPGD_DONE);
  EXPECT_EQ(decode_status(with_refinements(jpgd::kMaxScans - scans + 1)), jpgd::JPGD_BAD_SCAN);
  EXPECT_EQ(decode_status(with_refinements(5000)), jpgd::JPGD_BAD_SCAN);
}

TEST(Decoder, FileEntryReadsFilesAndRefusesMissingOnes) {
  TempDir dir;
  const Bytes file = encode(photo_image(30, 20), 85, jpge::H2V2);
  const std::string name = dir.path() + "/image.jpg";
  writeFile(name, std::string(file.begin(), file.end()));
  int width = 0, height = 0, comps = 0;
  unsigned char* pixels = jpgd::decompress_jpeg_image_from_file(name.c_str(), &width, &height, &comps, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_TRUE(std::equal(pixels, pixels + 30 * 20 * 4, decode(file, 4).pixels.begin()));
  std::free(pixels);
  EXPECT_EQ(jpgd::decompress_jpeg_image_from_file((dir.path() + "/missing.jpg").c_str(), &width, &height, &comps, 4),
            nullptr);
  EXPECT_EQ(width, 0);
}

// Corrupted files (bytes overwritten anywhere, with restart intervals and progressive
// scans) end in an image of the declared size or a refusal; the sanitizer builds check
// that nothing is read or written out of bounds on the way.
TEST(Decoder, SurvivesCorruptedFiles) {
  Noise noise(99);
  for (const char* options : {"-quality 75 -restart 2B -sample 2x2", "-quality 75 -progressive -sample 2x1"}) {
    const Bytes file = cjpeg(photo_image(48, 40), options);
    for (int round = 0; round < 300; round++) {
      Bytes f = file;
      for (int i = noise.range(1, 4); i > 0; i--)
        f[static_cast<std::size_t>(noise.range(0, static_cast<int>(f.size()) - 1))] =
            static_cast<std::uint8_t>(noise.next());
      const Image img = decode(f, round % 2 ? 4 : 1);
      if (img.width != 0) {
        EXPECT_EQ(img.pixels.size(), static_cast<std::size_t>(img.width) * img.height * (round % 2 ? 4 : 1));
      }
    }
  }
}

// Inputs that once broke the decoder under the fuzzer.
TEST(Decoder, FuzzRegressions) {
  const std::string dir = kDataDir + "/regress";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no regression inputs";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    const int status = decode_status(read_bytes(entry.path().string()));
    EXPECT_TRUE(status == jpgd::JPGD_DONE || status < 0);
  }
}

}  // namespace
}  // namespace varno::test::jpeg
