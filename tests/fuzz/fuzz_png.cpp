// libFuzzer target: arbitrary bytes as a screen picture. getPng must refuse
// what it cannot use without crashing, and never write outside the screen.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "station/works.h"
#include "ui/fb.h"
#include "ui/png.h"

namespace {

struct Target {
  Target() : pixels(800 * 480 * 4), works(std::make_unique<varno::Works>()) {
    char dir[] = "/tmp/varno-fuzz-png-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
    varno::plat::setTraceToStderr(false);
    fb.width = 800;
    fb.height = 480;
    fb.pixelSize = 4;
    fb.lineSize = 3200;
    fb.memSize = 800 * 480 * 4;
    fb.screen = fb.back = fb.background = pixels.data();
    works->fb = &fb;
    std::snprintf(works->bgImage, sizeof works->bgImage, "fuzz");
  }
  std::vector<uint8_t> pixels;
  varno::FbInfo fb;
  std::unique_ptr<varno::Works> works;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target target;
  std::FILE* f = std::fopen("fuzz.png", "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  varno::getPng(*target.works, static_cast<int>(size & 1));
  return 0;
}
