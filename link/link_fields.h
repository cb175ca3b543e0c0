#pragma once
// Station-record fields of the amplifier link: the command ring, the retry
// bookkeeping, the decoded replies and telemetry, the error list and the fans.
#include <atomic>
#include <cstdint>

namespace varno {

constexpr int kCmdRingSize = 30;

struct LinkFields {
  int linFD = -1;

  // Command ring: producers in any thread, the link thread consumes.
  std::atomic<int> cmdRing[kCmdRingSize] = {};
  std::atomic<int> cmdRingWr{0};
  std::atomic<int> cmdRingRd{0};
  std::atomic<int> cmdRingDrain{0};

  // Reply state.
  std::atomic<uint8_t> bypassState{0};  // reported by the micro
  std::atomic<uint8_t> bypassCmd{0};    // last commanded
  std::atomic<uint8_t> modelCode{0};
  std::atomic<uint8_t> modelVariant{0};  // '1' marks the high-power variant
  std::atomic<double> pwrMultiplier{0.0};
  std::atomic<uint8_t> microResetFlags{0};

  // Errors.
  std::atomic<uint8_t> errorsMasked{0};

  // Fans.
  std::atomic<int> fanPercent{0};
  std::atomic<int> fanPercentSent{0};
};

}  // namespace varno
