/*
 * Plays the amplifier link against a station record during an automatic tune: each exchange writes
 * the readings for the last tune word into the record, then acts on tunePhase, and runToEnd
 * repeats exchanges until the phase is back to 0.
 */
#include "tests/support/tuning_rig.h"

#include <algorithm>

#include "link/command_ring.h"
#include "sim/tuner_model.h"
#include "station/works.h"
#include "tuner/autotune.h"

namespace varno::test {

namespace {
constexpr uint8_t kTransmitting = 0x01;
constexpr uint8_t kHighSwr = 0x02;
}  // namespace

TuningRig::TuningRig(Works& works, std::function<double(uint32_t)> swrOfWord, double carrierW)
    : w_(works), swrOfWord_(std::move(swrOfWord)), carrierW_(carrierW) {
  carrier(true);
}

void TuningRig::carrier(bool on) {
  carrierOn_ = on;
  w_.extTx = on ? 1 : 0;
}

void TuningRig::measure() {
  const double swr = carrierOn_ ? swrOfWord_(w_.tuneVal) : 0;
  w_.pwrFwd = carrierOn_ ? static_cast<float>(carrierW_) : 0.0f;
  // The reported SWR is capped at 100, so a model returning a huge mismatch still reports a
  // bounded value.
  w_.swr = static_cast<float>(std::min(swr, 100.0));
  uint8_t st2 = carrierOn_ ? kTransmitting : 0;
  if (carrierOn_ && sim::microFlagsHighSwr(carrierW_, swr)) st2 |= kHighSwr;
  w_.stStatus2 = st2;
}

void TuningRig::exchange() {
  if (w_.cmdRingDrain) {
    // The queued commands go out back to back, then the status poll resumes.
    while (!cmdRingEmpty(w_)) {
      commands_.push_back(cmdRingPop(w_));
      ++exchanges_;
    }
    w_.cmdRingDrain = 0;
    return;
  }
  measure();
  ++exchanges_;  // "ST;"
  switch (w_.tunePhase) {
    case 1:
      // The step runs after measure has written the readings for the word sent before, as a reply
      // decoder would see them.
      TuneTask(w_);
      ++steps_;
      highestL_ = std::max(highestL_, w_.tuneL.load());
      highestC_ = std::max(highestC_, w_.tuneC.load());
      words_.push_back(w_.tuneVal);  // "MT1%08X;"
      ++exchanges_;
      break;
    case 2:
      w_.tunePhase = 1;  // "CPFFFF;"
      commands_.push_back(13);
      ++exchanges_;
      break;
    default:
      if (!cmdRingEmpty(w_)) {
        commands_.push_back(cmdRingPop(w_));
        ++exchanges_;
      }
      break;
  }
}

bool TuningRig::runToEnd(int maxExchanges) {
  for (int i = 0; i < maxExchanges; ++i) {
    exchange();
    if (w_.tunePhase == 0) {
      while (!cmdRingEmpty(w_)) commands_.push_back(cmdRingPop(w_));
      return true;
    }
  }
  return false;
}

}  // namespace varno::test
