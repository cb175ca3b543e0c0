// libFuzzer target: the band and filter table readers and the lookups that use them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "link/command_ring.h"
#include "link/metering.h"
#include "station/works.h"
#include "tables/band_table.h"
#include "tests/fuzz/fuzz_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const varno::fuzz::FuzzRoot fuzzRoot("tables");
  const std::string& root = fuzzRoot.path;
  // The same bytes serve as both files.
  const std::string contents(reinterpret_cast<const char*>(data), size);
  std::ofstream(root + "/opt/set/config.txt", std::ios::trunc) << contents;
  std::ofstream(root + "/opt/set/filter.txt", std::ios::trunc) << contents;

  varno::Works w;
  varno::ReadConfigFile(w);
  varno::LoadTabFiltri(w);
  for (uint32_t f : {0u, 1800000u, 14070000u, 50000000u, 0xFFFFFFFFu}) {
    w.freq = f;
    w.bandIdx = -1;
    varno::SearchCambioSoglie_TS(w);
    varno::SetFilterFromfreq(w);
    for (int kind = 0; kind < 5; ++kind) varno::SearchK(w, kind);
    varno::cmdRingClear(w);
  }
  return 0;
}

