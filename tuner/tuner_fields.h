#pragma once
// Station-record fields of the antenna tuner: the packed tune value with its
// semaphore, the decoded L/C steps and mode, and the phase of an automatic tune.
#include <atomic>
#include <cstdint>

namespace varno {

struct TunerFields {
  std::atomic<uint32_t> tuneVal{0};    // relay word sent with "MT1%08X;"
  std::atomic<uint8_t> tuneValSem{0};  // 1 while a writer holds the tune value
  std::atomic<int> tuneC{0};           // capacitance steps
  std::atomic<int> tuneL{0};           // inductance steps
  std::atomic<uint8_t> tuneMode{0};    // 0..3
  std::atomic<uint8_t> tuneBypass{0};  // 1 while the tuner is bypassed
  std::atomic<uint8_t> tunePhase{0};   // 0 idle, 1 tuning, 2 clear protections, 3 status first

  // Automatic tune: written by the link thread while tunePhase is not 0.
  std::atomic<int> tuneFine{0};        // non-zero: the next tune is the fine tune
  std::atomic<int> extTx{0};           // 1 while the transceiver reports transmit
};

}  // namespace varno
