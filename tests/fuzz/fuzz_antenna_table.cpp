// libFuzzer target: the antenna file reader of a bank, the automatic row
// choice over what it read.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "link/command_ring.h"
#include "main/setup.h"
#include "station/works.h"
#include "tables/banks.h"
#include "tests/fuzz/fuzz_root.h"

// Writes the input as bank 1's antenna file in a private station root and loads it into a fresh
// station record with the default setup. It traps when the returned work mode is outside 0..2, the
// row count is outside 0..kAntennaRows, or a row name lacks its final NUL. It then runs the
// automatic row choice at six frequencies, from 0 to the largest 32-bit value, emptying the
// command ring after each.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const varno::fuzz::FuzzRoot fuzzRoot("antenna");
  std::ofstream(fuzzRoot.path + "/opt/set/antenna_b1.txt", std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  varno::Works w;
  varno::SetupRecord setup{};
  w.setup = &setup;
  varno::initSetup(w);
  const int mode = varno::LoadTabConfig(w, 1);
  if (mode < 0 || mode > 2 || w.antRows < 0 || w.antRows > varno::kAntennaRows) __builtin_trap();
  for (const varno::AntennaRow& row : w.antTab)
    if (row.name[sizeof row.name - 1] != '\0') __builtin_trap();
  for (uint32_t f : {0u, 1800000u, 7000000u, 14070000u, 54000000u, 0xFFFFFFFFu}) {
    w.freq = f;
    varno::GestioneAntennaAutomatica(w);
    varno::cmdRingClear(w);
  }
  return 0;
}

