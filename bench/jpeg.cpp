// JPEG codec benchmark: encode an 800x480 screen-like and a photographic picture at
// quality 75, 85 and 100 with 2x2 chroma subsampling, decode each result, and compare
// time, speed and size with libjpeg-turbo (SIMD) measured in the same run. libjpeg-turbo
// without SIMD is a second reference, measured by a child run of this program with
// JSIMD_FORCENONE=1 (libjpeg-turbo reads it once per process). The station's codec runs
// with its vector kernels (the lines without a suffix) and with its scalar code alone
// (the "scalar" lines).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codec/jpeg_simd.h"
#include "codec/jpgd.h"
#include "codec/jpge.h"
#include "tests/unit/jpeg_support.h"

namespace {

using varno::test::jpeg::Image;
using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 800, kHeight = 480;
constexpr int kQualities[] = {75, 85, 100};
constexpr int kRuns = 25;

double elapsed_ms(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The fastest of kRuns runs of each job, in milliseconds (the runs least disturbed by
// the other work on the machine). The jobs run by turns, so that all meet the same load.
std::vector<double> best_ms(const std::vector<std::function<void()>>& jobs) {
  std::vector<double> best(jobs.size(), 1e30);
  for (int i = 0; i < kRuns; i++)
    for (std::size_t j = 0; j < jobs.size(); j++) best[j] = std::min(best[j], elapsed_ms(jobs[j]));
  return best;
}

Bytes encode_ours(const Image& img, int quality) {
  jpge::params p;
  p.quality = quality;
  p.subsampling = jpge::H2V2;
  Bytes buf(static_cast<std::size_t>(img.width) * img.height * 4);
  int size = static_cast<int>(buf.size());
  if (!jpge::compress_image_to_jpeg_file_in_memory(buf.data(), size, img.width, img.height, img.channels,
                                                   img.pixels.data(), p))
    std::abort();
  buf.resize(static_cast<std::size_t>(size));
  return buf;
}

// Runs a job on the codec's scalar code alone.
void scalar(const std::function<void()>& job) {
  const bool vector = jpeg_simd::vector_enabled();
  jpeg_simd::set_vector_enabled(false);
  job();
  jpeg_simd::set_vector_enabled(vector);
}

void decode_ours(const Bytes& file) {
  int w = 0, h = 0, comps = 0;
  unsigned char* pixels =
      jpgd::decompress_jpeg_image_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &comps, 4);
  if (!pixels) std::abort();
  std::free(pixels);
}

// libjpeg-turbo with the station's pixel layout (4 bytes per pixel) and 2x2 chroma.
class Turbo {
 public:
  Turbo()
      : compressor_(tjInitCompress()),
        decompressor_(tjInitDecompress()),
        out_(tjAlloc(static_cast<int>(tjBufSize(kWidth, kHeight, TJSAMP_420)))),
        pixels_(static_cast<std::size_t>(kWidth) * kHeight * 4) {}
  ~Turbo() {
    tjFree(out_);
    tjDestroy(compressor_);
    tjDestroy(decompressor_);
  }
  Turbo(const Turbo&) = delete;
  Turbo& operator=(const Turbo&) = delete;

  std::size_t encode(const Image& img, int quality) {
    unsigned long size = tjBufSize(img.width, img.height, TJSAMP_420);
    if (tjCompress2(compressor_, img.pixels.data(), img.width, 0, img.height, TJPF_RGBX, &out_, &size, TJSAMP_420,
                    quality, TJFLAG_NOREALLOC) != 0)
      std::abort();
    return size;
  }
  void decode(const Bytes& file) {
    if (tjDecompress2(decompressor_, file.data(), file.size(), pixels_.data(), kWidth, 0, kHeight, TJPF_RGBX, 0) != 0)
      std::abort();
  }

 private:
  tjhandle compressor_, decompressor_;
  unsigned char* out_;
  std::vector<unsigned char> pixels_;
};

struct Figures {
  double encode_ms = 0, decode_ms = 0;
};

struct Picture {
  const char* name;
  Image image;
};

std::vector<Picture> pictures() {
  return {{"screen", varno::test::jpeg::screen_image(kWidth, kHeight, 4)},
          {"photo", varno::test::jpeg::photo_image(kWidth, kHeight, 4)}};
}

// In the child run: libjpeg-turbo's encode and decode times only, one line per picture
// and quality.
int print_turbo_figures() {
  Turbo turbo;
  for (const Picture& p : pictures()) {
    for (int quality : kQualities) {
      const Bytes file = encode_ours(p.image, quality);
      const std::vector<double> ms = best_ms({[&] { turbo.encode(p.image, quality); }, [&] { turbo.decode(file); }});
      std::printf("%s %d %f %f\n", p.name, quality, ms[0], ms[1]);
    }
  }
  return 0;
}

// libjpeg-turbo's figures without SIMD, from a child run, by picture name and quality.
std::map<std::pair<std::string, int>, Figures> turbo_without_simd(const char* self) {
  std::map<std::pair<std::string, int>, Figures> figures;
  const std::string command = std::string("JSIMD_FORCENONE=1 '") + self + "' --turbo-only";
  FILE* child = popen(command.c_str(), "r");
  if (!child) return figures;
  char name[32];
  int quality = 0;
  Figures f;
  while (std::fscanf(child, "%31s %d %lf %lf", name, &quality, &f.encode_ms, &f.decode_ms) == 4)
    figures[{name, quality}] = f;
  pclose(child);
  return figures;
}

void line(const std::string& name, double value, const char* unit, double reference, const char* reference_name) {
  std::printf("%s: %.3f %s  (ratio %.2f vs %s)\n", name.c_str(), value, unit, value / reference, reference_name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--turbo-only") == 0) return print_turbo_figures();
  const auto without_simd = turbo_without_simd(argv[0]);
  const double megapixels = kWidth * kHeight / 1e6;
  std::printf("vector kernels: %s\n", jpeg_simd::vector_target());

  Turbo turbo;
  for (const Picture& p : pictures()) {
    for (int quality : kQualities) {
      const std::string name = std::string(p.name) + " q" + std::to_string(quality);
      const Bytes file = encode_ours(p.image, quality);
      const std::size_t turbo_size = turbo.encode(p.image, quality);
      const std::vector<double> ms = best_ms({[&] { encode_ours(p.image, quality); },
                                              [&] { turbo.encode(p.image, quality); }, [&] { decode_ours(file); },
                                              [&] { turbo.decode(file); },
                                              [&] { scalar([&] { encode_ours(p.image, quality); }); },
                                              [&] { scalar([&] { decode_ours(file); }); }});
      const Figures ours{ms[0], ms[2]}, theirs{ms[1], ms[3]}, ours_scalar{ms[4], ms[5]};
      const auto turbo_scalar = without_simd.find({p.name, quality});

      line(name + " encode", ours.encode_ms, "ms", theirs.encode_ms, "libjpeg-turbo");
      line(name + " encode speed", megapixels / ours.encode_ms * 1000, "Mpixel/s", megapixels / theirs.encode_ms * 1000,
           "libjpeg-turbo");
      line(name + " decode", ours.decode_ms, "ms", theirs.decode_ms, "libjpeg-turbo");
      line(name + " decode speed", megapixels / ours.decode_ms * 1000, "Mpixel/s", megapixels / theirs.decode_ms * 1000,
           "libjpeg-turbo");
      line(name + " encode scalar", ours_scalar.encode_ms, "ms", theirs.encode_ms, "libjpeg-turbo");
      line(name + " decode scalar", ours_scalar.decode_ms, "ms", theirs.decode_ms, "libjpeg-turbo");
      if (turbo_scalar != without_simd.end()) {
        line(name + " encode", ours.encode_ms, "ms", turbo_scalar->second.encode_ms, "libjpeg-turbo-nosimd");
        line(name + " decode", ours.decode_ms, "ms", turbo_scalar->second.decode_ms, "libjpeg-turbo-nosimd");
        line(name + " encode scalar", ours_scalar.encode_ms, "ms", turbo_scalar->second.encode_ms,
             "libjpeg-turbo-nosimd");
        line(name + " decode scalar", ours_scalar.decode_ms, "ms", turbo_scalar->second.decode_ms,
             "libjpeg-turbo-nosimd");
      }
      line(name + " size", static_cast<double>(file.size()), "bytes", static_cast<double>(turbo_size), "libjpeg-turbo");
      std::printf("%s libjpeg-turbo: encode %.3f ms, decode %.3f ms, %zu bytes", name.c_str(), theirs.encode_ms,
                  theirs.decode_ms, turbo_size);
      if (turbo_scalar != without_simd.end())
        std::printf("; without SIMD encode %.3f ms, decode %.3f ms", turbo_scalar->second.encode_ms,
                    turbo_scalar->second.decode_ms);
      std::printf("\n");
    }
  }
  return 0;
}
