#include "tuner/autotune.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "link/metering.h"
#include "link/replies.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "station/works.h"
#include "tuner/fast_tune.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace varno {

using plat::trace;

namespace {

constexpr TuneSample kNoSample{999.0f, 0, 0, 0, 0};

// Errors raised by the tune.
constexpr int kErrTuneTimeout = 12;        // step limit, no target set
constexpr int kErrTuneTargetTimeout = 13;  // step limit with a target set
constexpr int kErrTuneTooHigh = 18;        // the best SWR is above kWorstStoredSwr

constexpr float kWorstStoredSwr = 6.0f;
constexpr float kHighSwrSample = 100.0f;  // a sample the amplifier flagged as high SWR
constexpr uint8_t kSt2HighSwr = 0x02;

// Sweep.
constexpr int kSweepCoarseL = 4;
constexpr int kSweepCoarseC = 8;
constexpr int kSweepLastL = 2;
constexpr double kSweepTolerance = 0.1;  // a sample this much worse still counts as better

// Start-point search.
constexpr int kStartPoints = 5;
constexpr float kGoodEnough = 1.05f;
constexpr int kRefinePasses = 3;
constexpr int kLowerWalkSamples = 20;

// Fine tune.
constexpr int kFineSteps = 20;
constexpr int kFineTop = 512;

// TuneTask runs on the link thread; the tune key aborts from the key thread.
// One lock keeps a step and an abort from running at the same time.
std::mutex tuneStepLock;

bool sideB(uint32_t word) { return word & kTuneSideBBit; }
bool sideA(uint32_t word) { return word & kTuneSideABit; }

std::string sideText(uint32_t word) {
  std::string s;
  if (sideB(word)) s += " B ";
  if (sideA(word)) s += " A ";
  return s;
}

void setL(Works& w, int value) {
  w.tuneL = value;
  SetI(w, value);
}

void setC(Works& w, int value) {
  w.tuneC = value;
  SetC(w, value);
}

// Capacitor to side A or B: the other side and the bypass are cleared.
void setSide(Works& w, uint32_t sideBit) { w.tuneVal = (w.tuneVal.load() & ~kTuneNetworkMask) | sideBit; }

// Raises L or C by `by` only while the result stays below 511, the bank's end.
void raiseWithinBank(Works& w, std::atomic<int>& steps, void (*apply)(Works&, int), int by) {
  if (steps + by <= kTuneMaxStep - 1) apply(w, steps + by);
}

bool sweepBetter() {
  return static_cast<double>(vTuneParam[0].swr) <= static_cast<double>(vTuneParam[1].swr) + kSweepTolerance;
}
bool pointBetter() { return vTuneParam[0].swr <= vTuneParam[1].swr; }

// The first words of a sample's line: "%d-%d) Err 1 SWR ... T %08x  B ".
std::string sampleLine(const Works& w, bool highSwr) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%d-%d) Err %sSWR %05.2f FWD %05.2f L %04d C %04d T %08x ", cnttune,
                w.tuneState.load(), highSwr ? "1 " : "0 ", tuneParam.swr, tuneParam.fwd, tuneParam.L, tuneParam.C,
                tuneParam.tuneVal);
  return buf + sideText(tuneParam.tuneVal);
}

// Steps 1-3 of a sample: read the measurement (a flagged high SWR counts as
// 100 and has the protections cleared before the next step).
std::string takeSample(Works& w) {
  const bool highSwr = w.stStatus2 & kSt2HighSwr;
  float swr = w.swr;
  if (highSwr) {
    swr = kHighSwrSample;
    w.tunePhase = 2;
  }
  tuneParam = {swr, w.pwrFwd, w.tuneL, w.tuneC, w.tuneVal};
  return sampleLine(w, highSwr);
}

// ---- Sweep -------------------------------------------------------------------

// States 3, 5, 8 and 10: L or C up by `step` while the SWR does not get
// worse; at the end of the pass one step back down.
void sweepRaise(Works& w, std::atomic<int>& steps, void (*apply)(Works&, int), int step, const char* upText,
                const char* endText, int next) {
  if (TuneStep(w)) return;
  if (sweepBetter()) {
    trace(upText, step);
    if (steps + step <= kTuneMaxStep - 1) {
      apply(w, steps + step);
      return;
    }
  } else {
    trace("%s", endText);
  }
  w.tuneState = next;
  cnttunefine = 0;
  if (steps > 1) apply(w, steps - 1);
}

// States 4, 6, 9, 11: single steps down while the SWR does not get worse,
// at most `limit` + 1 of them. True when the pass is over.
bool sweepLowerPass(Works& w, std::atomic<int>& steps, void (*apply)(Works&, int), int limit) {
  if (sweepBetter() && !(steps < 1 || cnttunefine > limit)) {
    cnttunefine += 1;
    apply(w, steps - 1);
    return false;
  }
  return true;
}

void sweepStep(Works& w) {
  switch (w.tuneState) {
    case 0:
      w.tuneState = 1;
      return;
    case 1:
      trace("tune ok......................\n ");
      Clr_vTuneParam(w);
      setSide(w, kTuneSideBBit);
      setC(w, 0);
      setL(w, 0);
      w.tuneState = 2;
      cnttune = 0;
      return;
    case 2:
      if (!tuneCarrierPresent(w)) return;  // waiting for the carrier takes no step
      plat::sleepMs(3);
      w.tuneState = 3;
      return;
    case 3:
      sweepRaise(w, w.tuneL, setL, kSweepCoarseL, "inc induttanza  %d\n ", "stato++\n ", 4);
      return;
    case 4:
      if (TuneStep(w) || !sweepLowerPass(w, w.tuneL, setL, 7)) return;
      w.tuneState = 5;
      cnttunefine = 0;
      setC(w, w.tuneC + kSweepCoarseC);
      return;
    case 5:
      sweepRaise(w, w.tuneC, setC, kSweepCoarseC, "inc capacita B(dx) %d \n ", "stato c ++\n ", 6);
      return;
    case 6:
      if (TuneStep(w) || !sweepLowerPass(w, w.tuneC, setC, 15)) return;
      w.tuneState = 7;
      cnttunefine = 0;
      setSide(w, kTuneSideABit);
      setC(w, 0);
      return;
    case 7:
      if (TuneStep(w)) return;
      raiseWithinBank(w, w.tuneC, setC, kSweepCoarseC);
      w.tuneState = 8;
      return;
    case 8:
      sweepRaise(w, w.tuneC, setC, kSweepCoarseC, "inc capacita A(sx) %d \n ", "stato c ++\n ", 9);
      return;
    case 9: {
      if (TuneStep(w)) return;
      const bool better = sweepBetter();
      if (!sweepLowerPass(w, w.tuneC, setC, 15)) return;
      w.tuneState = 10;
      cnttunefine = 0;
      TuneEnd(w);
      if (better) raiseWithinBank(w, w.tuneL, setL, kSweepLastL);
      return;
    }
    case 10:
      sweepRaise(w, w.tuneL, setL, kSweepLastL, "inc induttanza  %d\n ", "stato++\n ", 11);
      return;
    case 11:
      if (TuneStep(w) || !sweepLowerPass(w, w.tuneL, setL, 5)) return;
      w.tuneState = 12;
      TuneEnd(w);
      return;
    case 12:
      if (TuneStep(w)) return;
      EscAutoTune(w, 1);
      return;
    default:
      return;
  }
}

// ---- Start-point search --------------------------------------------------------

bool usablePoint(const BandRow& row, int k) {
  return k >= 0 && k < kStartPoints && row.tuneparL[k] >= 0 && row.tuneparL[k] <= kTuneMaxStep &&
         row.tuneparC[k] >= 0 && row.tuneparC[k] <= kTuneMaxStep;
}

void setPoint(Works& w, const BandRow& row, int k) {
  setL(w, std::clamp(row.tuneparL[k], 0, kTuneMaxStep));
  setC(w, std::clamp(row.tuneparC[k], 0, kTuneMaxStep));
}

// States 453 and 455: measure the point set before and set the next one;
// a point beyond the banks ends the series early.
void nextStartPoint(Works& w, const BandRow& row, int next) {
  if (TuneStep(w)) return;
  const int k = cnttune;
  if (!usablePoint(row, k)) {
    w.tuneState = next;
    return;
  }
  setPoint(w, row, k);
  if (k > kStartPoints - 2) w.tuneState = next;
}

// State 456: the side whose points win more pairs (a tie takes A), and on it
// the point with the lowest SWR (the earliest of equal ones).
void chooseSide(Works& w, const BandRow& row) {
  const int n = std::min(w.tuneSamples.load(), kTuneSwrSamples);
  const int half = n / 2;
  int bWins = 0, aWins = 0;
  for (int i = 0; i < half; ++i) {
    if (w.tuneSwrSamples[i] < w.tuneSwrSamples[half + i])
      ++bWins;
    else
      ++aWins;
  }
  const bool useB = bWins > aWins;
  const int base = useB ? 0 : half;
  float lowest = 100.0f;
  int chosen = 0;
  for (int i = 0; i < half; ++i) {
    // A point past a series that ended early repeats the last usable one.
    if (w.tuneSwrSamples[base + i] < lowest && usablePoint(row, i)) {
      lowest = w.tuneSwrSamples[base + i];
      chosen = i;
    }
  }
  setPoint(w, row, chosen);
  setSide(w, useB ? kTuneSideBBit : kTuneSideABit);
  trace(useB ? " B " : " A ");
  // The best record is the chosen point as it was measured.
  const float measured = half > 0 ? w.tuneSwrSamples[base + chosen].load() : w.swr.load();
  miglioretuneParam = {measured, w.pwrFwd, w.tuneL, w.tuneC, w.tuneVal};
  w.tuneRecord = 0;
  w.tuneSamples = 0;
  w.tuneRepeat = 0;
}

void endOfPass(Works& w) {
  w.tuneRepeat += 1;
  w.tuneState = miglioretuneParam.swr > kGoodEnough && w.tuneRepeat < kRefinePasses ? 457 : 461;
}

void startPointStep(Works& w) {
  const int rowIdx = SearchBandRow(w, w.freq);
  if (rowIdx < 0) {
    trace("autotune: no band row for %u Hz, no start points: tune ended\n", w.freq.load());
    plat::logErr("autotune: no band row for %u Hz, tune ended", w.freq.load());
    EscAutoTune(w, 0);
    return;
  }
  const BandRow& row = w.bandTab[static_cast<size_t>(rowIdx)];
  const int s = std::max(row.step, 1);
  const int L = w.tuneL, C = w.tuneC;
  switch (w.tuneState) {
    case 450:
      if (!tuneCarrierPresent(w)) return;  // waiting for the carrier takes no step
      w.tuneState = 451;
      Clr_vTuneParam(w);
      setSide(w, kTuneSideBBit);
      setPoint(w, row, 0);
      return;
    case 451:
      plat::sleepMs(5);
      w.tuneState = 452;
      return;
    case 452:
      setSide(w, kTuneSideBBit);
      setPoint(w, row, 0);
      w.tuneState = 453;
      cnttune = 0;
      w.tuneSamples = 0;
      w.tuneRecord = 1;
      return;
    case 453:
      nextStartPoint(w, row, 454);
      return;
    case 454:
      if (TuneStep(w)) return;
      setSide(w, kTuneSideABit);
      setPoint(w, row, 0);
      w.tuneState = 455;
      cnttune = 0;
      return;
    case 455:
      nextStartPoint(w, row, 456);
      return;
    case 456:
      if (TuneStep(w)) return;
      chooseSide(w, row);
      w.tuneState = 457;
      return;
    case 457:
      if (TuneStep(w)) return;
      if (pointBetter()) {
        if (L + s <= kTuneMaxStep - 1)
          setL(w, L + s);
        else
          w.tuneState = 458;
      } else {
        w.tuneState = 458;
        if (L - s >= 0) setL(w, L - s);
      }
      return;
    case 458:
      if (TuneStep(w)) return;
      if (pointBetter()) {
        if (L - s < 0)
          w.tuneState = 459;
        else
          setL(w, L - s);
      } else {
        w.tuneState = 459;
        raiseWithinBank(w, w.tuneL, setL, s);
      }
      return;
    case 459:
      if (TuneStep(w)) return;
      if (pointBetter() && C - s >= 0) {
        setC(w, C - s);
      } else {
        w.tuneState = 460;
        raiseWithinBank(w, w.tuneC, setC, s);
      }
      return;
    case 460:
      if (TuneStep(w)) return;
      if (pointBetter()) {
        if (C + s <= kTuneMaxStep - 1) {
          setC(w, C + s);
          return;
        }
      } else if (C - s >= 0) {
        setC(w, C - s);
      }
      endOfPass(w);
      return;
    case 461:
      if (TuneStep(w)) return;
      if (miglioretuneParam.swr > kGoodEnough && L + 10 * s <= kTuneMaxStep - 1) {
        // Twenty steps up, then a walk back down; the bank's end bounds the jump.
        setL(w, std::min(L + 20 * s, kTuneMaxStep - 1));
        w.tuneSamples = 0;
        w.tuneRepeat = 0;
        w.tuneState = 462;
      } else {
        w.tuneState = 463;
      }
      return;
    case 462:
      if (TuneStep(w)) return;
      if (w.tuneSamples < kLowerWalkSamples && L - s >= 0)
        setL(w, L - s);
      else
        w.tuneState = 463;
      return;
    case 463:
      if (TuneStep(w)) return;
      TuneEnd(w);
      w.tuneRecord = 0;
      EscAutoTune(w, 1);
      return;
    default:
      return;
  }
}

// ---- Fine tune -----------------------------------------------------------------

// One single step of a fine pass (up to 512 or down to 0); true when the pass is over.
bool fineStep(Works& w, std::atomic<int>& steps, void (*apply)(Works&, int), std::atomic<int>& left, int dir) {
  TuneStepComplete(w);
  const int next = steps + dir;
  steps = next;
  if (next < 0 || next > kFineTop)
    left = 0;
  else
    apply(w, next);
  left -= 1;
  return left < 0;
}

void fineTuneStep(Works& w) {
  switch (w.tuneState) {
    case 200:
      w.tuneState = 201;
      Clr_vTuneParam_fast(w);
      w.sweepCntC = kFineSteps;
      w.sweepCntL = kFineSteps;
      SetC(w, w.tuneC);
      SetI(w, w.tuneL);
      return;
    case 201:
      if (!tuneCarrierPresent(w)) return;  // a sample before the carrier would read SWR 0
      w.tuneState = 202;
      plat::sleepMs(10);
      cnttune = 0;
      return;
    case 202:
      if (!fineStep(w, w.tuneC, SetC, w.sweepCntC, +1)) return;
      w.sweepCntC = kFineSteps;
      TuneEnd(w);
      SetC(w, w.tuneC);
      w.tuneState = 203;
      return;
    case 203:
      if (!fineStep(w, w.tuneC, SetC, w.sweepCntC, -1)) return;
      TuneEnd(w);
      SetC(w, w.tuneC);
      w.sweepCntC = kFineSteps;
      w.sweepCntL = kFineSteps;
      w.tuneState = 204;
      return;
    case 204:
      if (!fineStep(w, w.tuneL, SetI, w.sweepCntL, +1)) return;
      w.sweepCntL = kFineSteps;
      TuneEnd(w);
      SetI(w, w.tuneL);
      w.tuneState = 205;
      return;
    case 205:
      if (!fineStep(w, w.tuneL, SetI, w.sweepCntL, -1)) return;
      w.tuneState = 206;
      TuneEnd(w);
      SetI(w, w.tuneL);
      SetC(w, w.tuneC);
      return;
    case 206:
      if (TuneStep(w)) return;
      EscAutoTune(w, 1);
      return;
    default:
      return;
  }
}

void runState(Works& w) {
  const int state = w.tuneState;
  if (state >= kTuneStateStartPoints)
    startPointStep(w);
  else if (state >= kTuneStateFast)
    FastTuneStep(w);
  else if (state >= kTuneStateFine)
    fineTuneStep(w);
  else
    sweepStep(w);
}

}  // namespace

TuneSample tuneParam = kNoSample;
TuneSample miglioretuneParam = kNoSample;
TuneSample vTuneParam[kTuneHistory] = {kNoSample, kNoSample, kNoSample, kNoSample, kNoSample,
                                       kNoSample, kNoSample, kNoSample, kNoSample, kNoSample};
int cnttune = 0;
int cnttunefine = 0;
const int SWRTimeoutCICLI[kTuneStepLimits] = {600, 400, 300, 200, 100};

void resetAutotune() {
  tuneParam = miglioretuneParam = kNoSample;
  std::fill(std::begin(vTuneParam), std::end(vTuneParam), kNoSample);
  cnttune = cnttunefine = 0;
  resetFastTune();
}

// In work mode 1 the EXT IO link reports the carrier (extTx); in the generic
// work mode 0 nothing reports it, so the forward power the amplifier measures
// above the metering threshold stands for it.
bool tuneCarrierPresent(const Works& w) { return w.modeWorkIdx == 0 ? w.pwrFwd > kMinForwardW : w.extTx == 1; }

void GoTune(Works& works) {
  if (static_cast<int8_t>(works.tuneEnabled.load()) < 0) return;
  if (works.tunePhase == 0) {
    trace("c-START TUNE (%x)!!\n", works.autoTuneMode.load());
    const uint8_t mode = works.autoTuneMode;
    if ((mode & 0x01) && !(mode & 0x08)) {
      StartAutotune(works);
      trace("b-START TUNE %i!!\n", works.tuneState.load());
      if (works.modeWorkIdx == 1) {
        // The EXT IO worker changes other bits of the same byte: each change is one atomic step.
        works.autoTuneMode.fetch_and(static_cast<uint8_t>(~0x40));
        works.autoTuneMode.fetch_or(0x10);
        trace("a-START TUNE!!\n");
      }
    }
    return;
  }
  std::lock_guard<std::mutex> lock(tuneStepLock);
  if (works.tunePhase == 0) return;  // the tune ended meanwhile
  trace("esc tune TUNEMENU\n");
  EscAutoTune(works, 0);
}

void StartAutotune(Works& works) {
  if (works.tuneBypass != 0 || works.tunePhase != 0) return;
  if (!works.tuneFine) {
    const char tipo = works.setup ? works.setup->AutoTuneTipo.load() : kTuneTipoSweep;
    trace("TUNE COMPLETE------------ TIPO: %c !!!!!!!!!!!!!!!!!!!!!!!!!!\n ", tipo);
    works.tuneState = tipo == kTuneTipoSweep  ? kTuneStateSweep
                      : tipo == kTuneTipoFast ? kTuneStateFast
                                              : kTuneStateStartPoints;
  } else {
    trace("TUNE FINE------------!!!!!!!!!!!!!!!!!!!!!!!!!!\n ");
    works.tuneState = kTuneStateFine;
  }
  IncPNTIn_CMDLinear(kCmdProtectionOn, works);
  IncPNTIn_CMDLinear(kCmdAttenuatorTune, works);
  works.thrPwin = 4095;
  IncPNTIn_CMDLinear(kCmdThresholds, works);
  works.tuneBypass = 0;
  IncPNTIn_CMDLinear(kCmdClearProtections, works);
  IncPNTIn_CMDLinear(kCmdProtectionOff, works);
  works.cmdRingDrain = 1;
  works.tunePhase = 1;
  // The amplifier leaves operation for the tune whether it reports operation or
  // has just been told to operate and its status does not show it yet: relays
  // switched under its full power would be damaged.
  if ((works.stStatus1 & 0x01) || works.anValue != 0) {
    works.anValue = 0;
    IncPNTIn_CMDLinear(kCmdAn, works);
  }
  trace("--------- START AUTO TUNE (%x) %i\n", works.autoTuneMode.load(), works.tunePhase.load());
}

void TuneTask(Works& works) {
  std::lock_guard<std::mutex> lock(tuneStepLock);
  if (works.cmdRingDrain || works.tunePhase == 0) return;
  const int limit = SWRTimeoutCICLI[std::min<int>(works.autoTuneMaxCicli, kTuneStepLimits - 1)];
  if (cnttune > limit) {
    trace("%d max cicli-> esco\n", cnttune);
    TuneEnd(works);
    EscAutoTune(works, 0);
    AddErrore(works, works.swrEscAutoTune == 0 ? kErrTuneTimeout : kErrTuneTargetTimeout);
    AttivaDisattivaProtezione(works, 1);
    return;  // the tuner stays on the best setting: no further step after the end
  }
  runState(works);
}

int TuneStep(Works& works) {
  std::string line = takeSample(works);
  cnttune += 1;
  CtrlNuovoTune();
  char tail[96];
  std::snprintf(tail, sizeof tail, " SWResc  %05.2f SWR[1] %05.2f SWR[0] %05.2f\n", works.swrEscAutoTune.load(),
                vTuneParam[1].swr, vTuneParam[0].swr);
  trace("%s%s", line.c_str(), tail);
  if (works.tuneRecord > 0 && works.tuneSamples >= 0 && works.tuneSamples < kTuneSwrSamples)
    works.tuneSwrSamples[works.tuneSamples] = tuneParam.swr;
  works.tuneSamples += 1;
  const float target = works.swrEscAutoTune;
  if (tuneParam.swr < target && tuneParam.swr > 0.01f) {
    trace("ESC AUTO TUNE TARGET FOUND! %05.2f ( %01.4f) FOUND!\n", tuneParam.swr, target);
    TuneEnd(works);
    EscAutoTune(works, 1);
    return 1;
  }
  return 0;
}

int TuneStepComplete(Works& works) {
  const std::string line = takeSample(works);
  trace("%s\n", line.c_str());
  cnttune += 1;
  if (tuneParam.swr > 0 && tuneParam.swr < miglioretuneParam.swr) {
    miglioretuneParam = tuneParam;
    trace("MIGLIORE:SWR %05.2f L %04d C %04d\n", tuneParam.swr, tuneParam.L, tuneParam.C);
  }
  return 0;
}

void CtrlNuovoTune() {
  if (tuneParam.swr < miglioretuneParam.swr) miglioretuneParam = tuneParam;
  std::copy_backward(vTuneParam, vTuneParam + kTuneHistory - 1, vTuneParam + kTuneHistory);
  vTuneParam[0] = tuneParam;
}

void Clr_vTuneParam(Works& works) {
  trace("TUNE CLEAR\n");
  works.tuneSwrEnd = 0;
  tuneParam = miglioretuneParam = kNoSample;
  std::fill(std::begin(vTuneParam), std::end(vTuneParam), tuneParam);
}

void Clr_vTuneParam_fast(Works& works) {
  trace("TUNE CLEAR\n");
  tuneParam = {works.swr, works.pwrFwd, works.tuneL, works.tuneC, works.tuneVal};
  // The best record belongs to this tune: it starts on the present setting,
  // not yet measured, so that a better SWR of an earlier tune (another
  // frequency, another load) can never be put back and stored here.
  miglioretuneParam = {kNoSample.swr, works.pwrFwd, works.tuneL, works.tuneC, works.tuneVal};
}

void TuneEnd(Works& works) {
  tuneParam = miglioretuneParam;
  works.swr = tuneParam.swr;
  works.pwrFwd = tuneParam.fwd;
  works.tuneL = tuneParam.L;
  works.tuneC = tuneParam.C;
  works.tuneVal = tuneParam.tuneVal;
  works.tuneSwrEnd = tuneParam.swr;
  trace("miglioretuneParam %d-%d) SWR %05.2f FRW %05.2f L%4d C%4d T %08x %s (==>SWR %05.2f) TuneEnd\n", cnttune,
        works.tuneState.load(), tuneParam.swr, tuneParam.fwd, tuneParam.L, tuneParam.C, tuneParam.tuneVal,
        sideText(tuneParam.tuneVal).c_str(), tuneParam.swr);
}

void EscAutoTune(Works& works, int store) {
  if (miglioretuneParam.swr > kWorstStoredSwr) {
    AddErrore(works, kErrTuneTooHigh);
    trace("------- ERRORE MAX TUNE (%f)\n", tuneParam.swr);
  } else if (store) {
    InsertTuneToMem(works, works.numBanco, works.numAntenna);
  }
  IncPNTIn_CMDLinear(kCmdAttenuator, works);
  cnttune = 0;
  if (works.autoTuneMode & 0x01) works.autoTuneMode |= 0x04;
  works.bandIdx = -1;
  trace("------- Esc AutoTune (0x%x)\n", works.autoTuneMode.load());
  works.tunePhase = 0;
}

}  // namespace varno
