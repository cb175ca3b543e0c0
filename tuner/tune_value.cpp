#include "tuner/tune_value.h"

#include "link/command_ring.h"
#include "link/commands.h"
#include "link/linear.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "station/works.h"

namespace varno {

namespace {

// Word bit of each bank bit, bank bit 0 first. The relays are wired in this
// interleaved order; bit 9 of each bank drives a spare relay.
constexpr int kCapacitorWordBit[10] = {15, 2, 4, 6, 14, 12, 10, 8, 20, 22};
constexpr int kInductorWordBit[10] = {1, 3, 5, 7, 13, 11, 9, 19, 21, 17};

struct ModeRow {
  uint32_t networkBit;
  uint8_t bypass;
};
constexpr ModeRow kModes[4] = {
    {kTuneBypassBit, 1},  // 0: no network bit in a decoded word; set as bypass
    {kTuneSideBBit, 0},   // "CL"
    {kTuneSideABit, 0},   // " LC"
    {kTuneBypassBit, 1},  // "ByP"
};

uint32_t packBits(const int (&wordBit)[10], int value) {
  uint32_t word = 0;
  for (int b = 0; b < 10; ++b)
    if (value & (1 << b)) word |= 1u << wordBit[b];
  return word;
}

int unpackBits(const int (&wordBit)[10], uint32_t word) {
  int value = 0;
  for (int b = 0; b < 10; ++b)
    if (word & (1u << wordBit[b])) value |= 1 << b;
  return value % 512;  // bit 9 is the spare relay
}

void replaceBits(Works& w, uint32_t fieldMask, uint32_t bits) {
  w.tuneVal = (w.tuneVal.load() & ~fieldMask) | bits;
}

// Holds the tune value for the life of one manual action.
class TuneValueHold {
 public:
  explicit TuneValueHold(Works& w) : w_(w) { WaitSemaforoTuneval(w_); }
  ~TuneValueHold() { StopSemaforoTuneval(w_); }
  TuneValueHold(const TuneValueHold&) = delete;
  TuneValueHold& operator=(const TuneValueHold&) = delete;

 private:
  Works& w_;
};

// One manual L or C step: steps is tuneL or tuneC, apply its packer.
bool manualStep(Works& w, std::atomic<int>& steps, int delta, void (*apply)(Works&, int)) {
  TuneValueHold hold(w);
  const int next = steps + delta;
  if (next < 0 || next > kTuneMaxStep) return false;
  steps = next;
  apply(w, next);
  IncPNTIn_CMDLinear(kCmdTuneWord, w);
  return true;
}

}  // namespace

uint32_t capacitorBits(int value) { return packBits(kCapacitorWordBit, value); }
uint32_t inductorBits(int value) { return packBits(kInductorWordBit, value); }

void SetC(Works& works, int value) { replaceBits(works, capacitorBits(0x3FF), capacitorBits(value)); }
void SetI(Works& works, int value) { replaceBits(works, inductorBits(0x3FF), inductorBits(value)); }

int DecodeCapacitaFromTuneval(uint32_t word) { return unpackBits(kCapacitorWordBit, word); }
int DecodeInduttanzaFromTuneval(uint32_t word) { return unpackBits(kInductorWordBit, word); }

uint8_t DecodeModoFromTuneval(uint32_t word) {
  switch (word & kTuneNetworkMask) {
    case 0: return kTuneModeNone;
    case kTuneSideBBit: return kTuneModeSideB;
    case kTuneSideABit: return kTuneModeSideA;
    case kTuneBypassBit: return kTuneModeBypass;
    default:
      plat::trace("DecodeModoFromTuneval -> tune: 0x%x \n", word & kTuneNetworkMask);
      return kTuneModeNone;
  }
}

void SetMode(Works& works, int mode) {
  works.tuneMode = static_cast<uint8_t>(mode);
  if (mode < 0 || mode > kTuneModeBypass) return;
  const ModeRow& row = kModes[mode];
  replaceBits(works, kTuneNetworkMask, row.networkBit);
  works.tuneBypass = row.bypass;
  works.captionRequests |= kCaptionManualTune;  // the manual-tune screen shows the mode while it is up
}

void ReadTnePar(Works& works) {
  const uint32_t word = works.tuneVal;
  works.tuneC = DecodeCapacitaFromTuneval(word);
  works.tuneL = DecodeInduttanzaFromTuneval(word);
  works.tuneMode = DecodeModoFromTuneval(word);
  if (works.tuneMode == kTuneModeNone) SetMode(works, kTuneModeBypass);
}

uint8_t nextTunerMode(uint8_t mode) {
  if (mode == kTuneModeSideB) return kTuneModeSideA;
  if (mode == kTuneModeSideA) return kTuneModeBypass;
  return kTuneModeSideB;
}

bool TunerModeKey(Works& works) {
  if (works.tunePhase != 0) return false;
  TuneValueHold hold(works);
  SetMode(works, nextTunerMode(works.tuneMode));
  IncPNTIn_CMDLinear(kCmdTuneWord, works);
  return true;
}

bool TunerStepL(Works& works, int delta) { return manualStep(works, works.tuneL, delta, SetI); }
bool TunerStepC(Works& works, int delta) { return manualStep(works, works.tuneC, delta, SetC); }

}  // namespace varno
