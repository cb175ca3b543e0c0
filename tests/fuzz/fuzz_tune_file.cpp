// The tune-file parser on arbitrary file contents: no crash, no overflow;
// every stored entry is one the tuner can take, and the text written for the
// table reads back to the same table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/log.h"
#include "tuner/tune_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varno::plat::setTraceToStderr(false);
  std::vector<varno::TuneMemEntry> first(varno::kTuneSlots), second(varno::kTuneSlots);
  const int stored = varno::ParseTabAtu({reinterpret_cast<const char*>(data), size}, first.data());
  if (stored < 0 || stored > 5000) std::abort();
  for (const varno::TuneMemEntry& e : first)
    if (e.valid > 1 || e.mode > 3 || e.L > 511 || e.C > 511) std::abort();

  varno::ParseTabAtu(varno::TabAtuText(first.data()), second.data());
  for (int i = 0; i < varno::kTuneSlots; ++i) {
    const varno::TuneMemEntry& a = first[static_cast<size_t>(i)];
    const varno::TuneMemEntry& b = second[static_cast<size_t>(i)];
    if (a.valid != b.valid) std::abort();
    if (a.valid && std::memcmp(&a, &b, sizeof a) != 0) std::abort();
  }
  return 0;
}
