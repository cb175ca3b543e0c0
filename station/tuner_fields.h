#pragma once
// Station-record fields of the antenna tuner: the packed tune value with its
// semaphore, the decoded L/C steps and mode, the state of an automatic tune and
// the tune memories of the current bank.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace varno {

// One stored tune of a frequency slot.
struct TuneMemEntry {
  uint8_t valid = 0;  // 1 = a setting is stored
  uint8_t mode = 0;   // tuner mode 0..3
  uint16_t L = 0;     // inductance steps
  uint16_t C = 0;     // capacitance steps
};
static_assert(sizeof(TuneMemEntry) == 6, "a tune memory entry is 6 bytes");

// Network bits of the tune value.
constexpr uint32_t kTuneBypassBit = 0x10000;  // bit 16
constexpr uint32_t kTuneSideABit = 0x40000;   // bit 18: capacitor on the transmitter side, "A(SX)"
constexpr uint32_t kTuneSideBBit = 0x800000;  // bit 23: capacitor on the antenna side, "B(DX)"
constexpr uint32_t kTuneNetworkMask = kTuneBypassBit | kTuneSideABit | kTuneSideBBit;

constexpr int kTuneAntennas = 3;
constexpr int kTuneSlots = 5000;
constexpr int kTuneSwrSamples = 16;  // recorded samples of the start-point search (10 are used)

struct TunerFields {
  std::atomic<uint32_t> tuneVal{0};    // relay word sent with "MT1%08X;"
  std::atomic<uint8_t> tuneValSem{0};  // 1 while a writer holds the tune value
  std::atomic<int> tuneC{0};           // capacitance steps
  std::atomic<int> tuneL{0};           // inductance steps
  std::atomic<uint8_t> tuneMode{0};    // 0..3
  std::atomic<uint8_t> tuneBypass{0};  // 1 while the tuner is bypassed
  std::atomic<uint8_t> tunePhase{0};   // 0 idle, 1 tuning, 2 clear protections, 3 status first

  // Automatic tune: written by the link thread while tunePhase is not 0.
  std::atomic<int> tuneState{0};       // state of the search
  std::atomic<int> tuneFine{0};        // non-zero: the next tune is the fine tune
  std::atomic<int> extTx{0};           // 1 while the transceiver reports transmit
  std::atomic<float> tuneSwrEnd{0};    // SWR of the result
  std::atomic<int> tuneRecord{0};      // > 0: samples are recorded
  std::atomic<int> tuneSamples{0};
  std::atomic<float> tuneSwrSamples[kTuneSwrSamples] = {};
  std::atomic<int> tuneRepeat{0};
  std::atomic<int> sweepCntC{0};
  std::atomic<int> sweepCntL{0};

  // Tune memories of the current bank, one table per antenna, each behind its
  // own lock (the link, key and supervisor threads all read and write them).
  TuneMemEntry atuMem[kTuneAntennas][kTuneSlots] = {};
  mutable std::mutex atuMemLock[kTuneAntennas];
};

// Waits until no other writer holds the tune value, then takes it (one atomic
// test-and-set); StopSemaforoTuneval releases it. The link thread takes it
// while it builds a tune command, the tuner's keys while they change the word.
inline void WaitSemaforoTuneval(TunerFields& tuner) {
  uint8_t free = 0;
  while (!tuner.tuneValSem.compare_exchange_weak(free, 1)) {
    free = 0;
    plat::sleepUs(1);
  }
}
inline void StopSemaforoTuneval(TunerFields& tuner) { tuner.tuneValSem = 0; }

}  // namespace varno
