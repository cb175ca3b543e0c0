#pragma once
// Station-record fields of the band, filter, bank and antenna tables.
#include <atomic>
#include <cstdint>

namespace varno {

struct TableFields {
  std::atomic<uint32_t> freq{0};      // operating frequency, Hz
  std::atomic<uint32_t> lastFreq{0};  // frequency the switching last acted on
  std::atomic<int> bandIdx{0};        // band row last sent to the amplifier, -1 none
  // Protection thresholds of the band row, as 12-bit converter counts.
  std::atomic<int> thrPwin{0};
  std::atomic<int> thrFwd{0};
  std::atomic<int> thrRefl{0};
  std::atomic<int> thrCurrent{0};
  std::atomic<int> antCfgIdx{0};    // -1 forces the band/antenna evaluation
  std::atomic<int> modeWorkIdx{0};  // work mode of the current bank, -1 unknown
};

}  // namespace varno
