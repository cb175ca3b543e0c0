// The setup reader on arbitrary file contents: no crash, no overflow, and the
// file it writes afterwards always holds the 70 keys and reads back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main/setup.h"
#include "station/works.h"

namespace {

std::string readThenWrite(varno::Works& works, std::string_view text) {
  varno::initSetup(works);
  varno::applySetupText(works, text);
  return varno::setupFileText(works);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static varno::SetupRecord record{};
  static varno::Works works;
  works.setup = &record;

  std::string first = readThenWrite(works, {reinterpret_cast<const char*>(data), size});
  size_t lines = 0;
  for (size_t pos = 0, index = 0; pos < first.size(); ++index) {
    size_t eol = first.find('\n', pos);
    std::string key = std::string(varno::setupKeyName(index)) + ": ";
    if (eol == std::string::npos || first.compare(pos, key.size(), key) != 0) std::abort();
    pos = eol + 1;
    ++lines;
  }
  if (lines != varno::kSetupKeyCount) std::abort();

  std::string second = readThenWrite(works, first);
  if (readThenWrite(works, second) != second) std::abort();
  return 0;
}
