// The published-version line of "my_tavo" on arbitrary text: a line that is
// read gives versions of the digits it has, and the update state is one of
// its three values.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "main/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  varno::PublishedVersion v;
  if (!varno::parsePublishedVersion(line, v)) return 0;
  if (v.uiMajor < 0 || v.uiMajor > 99 || v.uiMinor < 0 || v.uiMinor > 999 || v.fwMajor < 0 || v.fwMajor > 999 ||
      v.fwMinor < 0 || v.fwMinor > 999)
    std::abort();
  if (varno::updateFlagFor(v, line.substr(0, 6), line.substr(0, 7)) > 2) std::abort();
  return 0;
}
