#include "tuner/fast_tune.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "platform/log.h"
#include "station/works.h"
#include "tuner/autotune.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace varno {

using plat::trace;

namespace {

using Cplx = std::complex<double>;

// What the search knows of the tuner: the nominal value of one step of each
// bank and the 50 ohm system. Nothing else (losses, strays, the spread of the
// parts) is known; the local walk at the end takes care of what differs.
constexpr double kNominalInductorStepH = 0.05e-6;
constexpr double kNominalCapacitorStepF = 5e-12;
constexpr double kSystemOhms = 50;

// A stored setting that measures at or below this SWR is the result at once;
// one below kStoredNear is walked from directly, without measuring the load.
constexpr float kStoredGood = 1.2f;
constexpr float kStoredNear = 2.0f;
// A jump that measures above this SWR has the load fitted again with every
// reading so far, at most kMaxRefits times.
constexpr float kJumpPoor = 1.5f;
constexpr int kMaxRefits = 2;
// A reading at the end of the SWR scale (100) is at least this reflection.
constexpr double kFlaggedGamma = 0.98;
// A neighbour must beat the centre by this much to move the walk (readings
// carry a little noise).
constexpr float kWalkMargin = 0.005f;
constexpr int kMaxReadings = 128;
// A network setting must beat the antenna alone by more than the noise of
// the readings to be kept instead of the bypass.
constexpr float kBypassPreferred = 0.02f;

struct Setting {
  bool sideA = false;
  int L = 0;
  int C = 0;
  bool bypass = false;  // the tuner out of the line: the antenna alone
};

struct Reading {
  Setting at;
  double gamma = 0;      // |reflection| measured
  bool flagged = false;  // at the end of the scale: only a lower bound
};

// The search's own state; it belongs to the link thread while a tune runs.
struct FastSearch {
  std::array<Reading, kMaxReadings> readings{};
  int count = 0;
  int probe = 0;   // next probe of the load
  int refits = 0;  // fits after the first
  Setting jumpOther;
  bool otherTried = false;
  int rimNext = 0;   // next candidate on the rim (loads beyond the scale)
  int rimTries = 0;
  // The local walk.
  Setting centre;
  float centreSwr = 0;
  Setting pending;
  int stride = 0;
  int dir = 0;
  int polishes = 0;  // fits of every reading after a walk
  int polishedAt = 0;  // readings the last of those fits had
  // The coil's quality the readings fit best (0: lossless); the coils' loss
  // moves the match of a low resistance or a large reactance.
  double coilQ = 0;
  // The inductance the coil bank has at L 0, in steps: the leads of the
  // relays that short its bits, as the readings fit it best.
  int coilOffset = 0;
  // The lowest SWR measured through the network, as measured: the best
  // record counts a reading the micro flags as high SWR as 100, which cannot
  // tell such readings apart.
  TuneSample lowest{1e9f, 0, 0, 0, 0};
  // The tuner bypassed, as measured: the tune never ends worse than that.
  TuneSample bypassed{1e9f, 0, 0, 0, 0};
} fast;

// States.
constexpr int kWaitCarrier = kTuneStateFast;
constexpr int kStoredMeasured = kTuneStateFast + 1;
constexpr int kProbing = kTuneStateFast + 2;
constexpr int kJumpMeasured = kTuneStateFast + 3;
constexpr int kWalking = kTuneStateFast + 4;
constexpr int kPolishMeasured = kTuneStateFast + 5;

double omegaOf(const Works& w) { return 2 * std::numbers::pi * std::max<double>(w.freq, 1e5); }

// Input impedance of the nominal tuner set to s with the antenna z.
Cplx nominalInput(const Setting& s, Cplx z, double omega) {
  if (s.bypass) return z;
  const double reactance = omega * (s.L + fast.coilOffset) * kNominalInductorStepH;
  const Cplx coil{fast.coilQ > 0 ? reactance / fast.coilQ : 0, reactance};
  const Cplx cap{0, omega * s.C * kNominalCapacitorStepF};  // admittance
  return s.sideA ? 1.0 / (cap + 1.0 / (coil + z)) : coil + 1.0 / (cap + 1.0 / z);
}

double gammaOf(Cplx zin) { return std::abs((zin - kSystemOhms) / (zin + kSystemOhms)); }
double gammaOfSwr(double swr) { return swr <= 1 ? 0 : (swr - 1) / (swr + 1); }
double swrOfGamma(double g) { return g >= 1 ? 1e4 : (1 + g) / (1 - g); }

void apply(Works& w, const Setting& s) {
  w.tuneL = s.L;
  w.tuneC = s.C;
  SetI(w, s.L);
  SetC(w, s.C);
  const uint32_t network = s.bypass ? kTuneBypassBit : s.sideA ? kTuneSideABit : kTuneSideBBit;
  w.tuneVal = (w.tuneVal.load() & ~kTuneNetworkMask) | network;
}

Setting settingOf(const TuneSample& t) {
  return {(t.tuneVal & kTuneSideABit) != 0, t.L, t.C, (t.tuneVal & kTuneBypassBit) != 0};
}

bool inBanks(const Setting& s) { return s.L >= 0 && s.L <= kTuneMaxStep && s.C >= 0 && s.C <= kTuneMaxStep; }

// Files the sample TuneStep just took as a reading of the load. The sample
// counts a reading the micro flags as high SWR as 100, but the reply still
// brings the measured SWR, and that is what the load is fitted to; only a
// reading beyond the scale is a mere bound.
void keepReading(const Works& w) {
  if (fast.count >= kMaxReadings) return;
  const float measured = w.swr;
  if (measured <= 0) return;  // no carrier: nothing measured
  const bool beyondScale = measured >= 100.0f;
  const Setting at = settingOf(tuneParam);
  fast.readings[static_cast<size_t>(fast.count++)] = {at, gammaOfSwr(measured), beyondScale};
  TuneSample& record = at.bypass ? fast.bypassed : fast.lowest;
  if (measured < record.swr) record = {measured, tuneParam.fwd, tuneParam.L, tuneParam.C, tuneParam.tuneVal};
}

// The SWR the walk compares: as measured.
float measuredSwr(const Works& w) { return w.swr > 0 ? w.swr.load() : 1e9f; }

// ---- Fitting the load to the readings --------------------------------------------

Cplx impedanceOfGamma(Cplx g) { return kSystemOhms * (1.0 + g) / (1.0 - g); }

// What one reading's setting does to the antenna, as the reflection the
// transmitter sees against the antenna's own reflection g: for a fixed
// setting the L-network is a bilinear map, (a g + b) / (c g + d), worked out
// once per fit so that trying a point of the reflection plane costs a few
// multiplications per reading instead of the network's complex divisions.
struct ReadingMap {
  Cplx a, b, c, d;
  double gamma;
  bool flagged;
};
std::array<ReadingMap, kMaxReadings> maps;

using Matrix = std::array<Cplx, 4>;  // a b / c d
Matrix times(const Matrix& x, const Matrix& y) {
  return {x[0] * y[0] + x[1] * y[2], x[0] * y[1] + x[1] * y[3], x[2] * y[0] + x[3] * y[2],
          x[2] * y[1] + x[3] * y[3]};
}

// The maps of every reading with the coil quality and inductance at L 0 set now.
void prepareMaps(double omega) {
  // The antenna's impedance from its reflection, and the reflection of the
  // tuner's input impedance.
  const Matrix fromGamma{kSystemOhms, kSystemOhms, -1.0, 1.0};
  const Matrix toGamma{1.0, -kSystemOhms, 1.0, kSystemOhms};
  for (int i = 0; i < fast.count; ++i) {
    const Reading& r = fast.readings[static_cast<size_t>(i)];
    Matrix network{1.0, 0.0, 0.0, 1.0};
    if (!r.at.bypass) {
      const double reactance = omega * (r.at.L + fast.coilOffset) * kNominalInductorStepH;
      const Cplx coil{fast.coilQ > 0 ? reactance / fast.coilQ : 0, reactance};
      const Cplx cap{0, omega * r.at.C * kNominalCapacitorStepF};  // admittance
      // Side A: the capacitor across the input of coil + antenna; side B:
      // the coil in series with the capacitor across the antenna.
      network = r.at.sideA ? Matrix{1.0, coil, cap, cap * coil + 1.0} : Matrix{coil * cap + 1.0, coil, cap, 1.0};
    }
    const Matrix m = times(toGamma, times(network, fromGamma));
    maps[static_cast<size_t>(i)] = {m[0], m[1], m[2], m[3], r.gamma, r.flagged};
  }
}

// How far the readings are from what the nominal tuner gives with an antenna
// of reflection g (the maps prepared). Summing stops once it passes `enough`:
// such a point cannot be the best one. The newest readings come first: late
// in a tune they are the walk's, close to the match, and tell a poor point
// apart soonest. Written out in real arithmetic: it runs for every point of a
// grid.
double misfit(Cplx g, double enough) {
  const double gr = g.real(), gi = g.imag();
  double sum = 0;
  for (int i = fast.count - 1; i >= 0 && sum < enough; --i) {
    const ReadingMap& m = maps[static_cast<size_t>(i)];
    const double ar = m.a.real(), ai = m.a.imag(), cr = m.c.real(), ci = m.c.imag();
    const double nr = ar * gr - ai * gi + m.b.real(), ni = ar * gi + ai * gr + m.b.imag();
    const double dr = cr * gr - ci * gi + m.d.real(), di = cr * gi + ci * gr + m.d.imag();
    const double g2 = (nr * nr + ni * ni) / (dr * dr + di * di);
    const double predicted = std::sqrt(g2);
    const double d = m.flagged ? std::max(0.0, kFlaggedGamma - predicted) : predicted - m.gamma;
    sum += d * d;
  }
  return sum;
}

// The antenna impedance that explains the readings best, for each coil
// quality and inductance at L 0 the tuner may have: a coarse grid over the
// reflection plane for the lossless tuner, then for each a small grid around
// its best point and a pattern search down to a fine pitch. The quality and
// inductance that fit best are kept. The fits run on the link thread between
// two replies, so the grids are kept small: near its minimum the misfit is
// smooth, and the pattern search follows it there, usually in a few dozen
// points where a fine grid takes a thousand.
constexpr double kCoilQualities[] = {0, 200, 100, 50};
constexpr int kCoilOffsets[] = {0, 1, 2, 3};
constexpr double kDiscEdge = 0.995;  // reflections tried stay inside this
constexpr double kWholePitch = 0.04;
constexpr double kLocalPitch = 0.015;  // around the lossless fit
constexpr double kFinestPitch = 0.0002;

void keepLower(Cplx g, Cplx& best, double& bestCost) {
  if (std::norm(g) >= kDiscEdge * kDiscEdge) return;
  const double cost = misfit(g, bestCost);
  if (cost < bestCost) {
    bestCost = cost;
    best = g;
  }
}

// The points of a square grid of (2 n + 1)^2 points at the pitch around centre.
void scanGrid(Cplx centre, int n, double pitch, Cplx& best, double& bestCost) {
  for (int i = -n; i <= n; ++i)
    for (int k = -n; k <= n; ++k) keepLower(centre + Cplx{i * pitch, k * pitch}, best, bestCost);
}

// From best, the eight neighbours at the step: to the lowest while one is
// lower, else half the step, down to the finest pitch. The few readings of
// the first fit can leave a long valley of slowly falling misfit, which it
// follows to its end (a few thousand moves at most in the benchmark, with
// four or five readings, so cheap); kMaxMoves only bounds the worst case.
constexpr int kMaxMoves = 8192;
void descend(Cplx& best, double& bestCost, double step) {
  constexpr int kAround[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  for (; step >= kFinestPitch; step /= 2) {
    for (int move = 0; move < kMaxMoves; ++move) {
      const Cplx from = best;
      for (const auto& d : kAround) keepLower(from + Cplx{d[0] * step, d[1] * step}, best, bestCost);
      if (best == from) break;
    }
  }
}

Cplx fitLoadNear(double omega, Cplx from, double& bestCost, bool whole) {
  prepareMaps(omega);
  Cplx best = from;
  if (whole) scanGrid({0, 0}, static_cast<int>(std::ceil(1 / kWholePitch)), kWholePitch, best, bestCost);
  const double pitch = whole ? kWholePitch / 4 : kLocalPitch;
  scanGrid(best, 4, pitch, best, bestCost);
  descend(best, bestCost, pitch / 2);
  return best;
}

Cplx fitLoad(double omega) {
  fast.coilQ = 0;
  fast.coilOffset = 0;
  double bestCost = 1e300;
  const Cplx lossless = fitLoadNear(omega, {0, 0}, bestCost, true);
  Cplx best = lossless;
  double bestQ = 0;
  int bestOffset = 0;
  for (double q : kCoilQualities) {
    for (int offset : kCoilOffsets) {
      fast.coilQ = q;
      fast.coilOffset = offset;
      double cost = 1e300;
      const Cplx g = fitLoadNear(omega, lossless, cost, false);
      if (cost < bestCost) {
        bestCost = cost;
        best = g;
        bestQ = q;
        bestOffset = offset;
      }
    }
  }
  fast.coilQ = bestQ;
  fast.coilOffset = bestOffset;
  return impedanceOfGamma(best);
}

// ---- The match of the fitted load ------------------------------------------------

double predictedGamma(const Setting& s, Cplx z, double omega) { return gammaOf(nominalInput(s, z, omega)); }

// The best setting of one side for antenna z in the nominal tuner. Side B
// puts the capacitor across the antenna: for each capacitor the coil that
// cancels the reactance left is the best one, give or take a step or two.
// Side A puts it across the transmitter: for each coil the capacitor that
// cancels the susceptance left. Every capacitor (coil) is tried, so a sharp
// match in a narrow valley is found as surely as a broad one.
Setting bestOfSide(bool sideA, Cplx z, double omega, double& gammaOut) {
  Setting best{sideA, 0, 0};
  double bestG = predictedGamma(best, z, omega);
  auto consider = [&](const Setting& s) {
    if (!inBanks(s)) return;
    const double g = predictedGamma(s, z, omega);
    if (g < bestG) {
      bestG = g;
      best = s;
    }
  };
  constexpr int kAround = 2;
  for (int k = 0; k <= kTuneMaxStep; ++k) {
    if (!sideA) {
      const Cplx behind = 1.0 / (Cplx{0, omega * k * kNominalCapacitorStepF} + 1.0 / z);
      const double l = -behind.imag() / omega / kNominalInductorStepH - fast.coilOffset;
      if (l < -kAround || l > kTuneMaxStep + kAround) continue;
      const int centre = static_cast<int>(std::lround(l));
      for (int d = -kAround; d <= kAround; ++d) consider({false, centre + d, k});
    } else {
      const Cplx behind = 1.0 / (nominalInput({false, k, 0}, z, omega));
      const double c = -behind.imag() / omega / kNominalCapacitorStepF;
      if (c < -kAround || c > kTuneMaxStep + kAround) continue;
      const int centre = static_cast<int>(std::lround(c));
      for (int d = -kAround; d <= kAround; ++d) consider({true, k, centre + d});
    }
  }
  gammaOut = bestG;
  return best;
}

// Fits the load to the readings and sets the tuner to its match; the other
// side's match is kept to be tried when the jump measures poorly.
void jumpToMatch(Works& w) {
  const double omega = omegaOf(w);
  const Cplx z = fitLoad(omega);
  double gB = 0, gA = 0;
  const Setting b = bestOfSide(false, z, omega, gB);
  const Setting a = bestOfSide(true, z, omega, gA);
  const bool takeA = gA < gB;
  trace("fast tune: load fitted %.1f%+.1fj ohm, match %s L%d C%d (SWR %.2f expected)\n", z.real(), z.imag(),
        takeA ? "A" : "B", takeA ? a.L : b.L, takeA ? a.C : b.C, swrOfGamma(std::min(gA, gB)));
  fast.jumpOther = takeA ? b : a;
  fast.otherTried = false;
  apply(w, takeA ? a : b);
  w.tuneState = kJumpMeasured;
}

// ---- Loads beyond the scale ---------------------------------------------------------

// Where every reading so far is beyond the scale, they fix no load, only that
// its reflection is near 1 (a load with a large reactance and a small
// resistance). Candidates on that rim are tried in turn at their matches,
// each unless a reading already rules it out: one that would have read well
// within the scale where the micro read beyond it.
constexpr double kRimGamma = 0.99;
constexpr int kRimCandidates = 120;
constexpr double kRuledOutGamma = 0.95;
constexpr int kMaxRimTries = 30;

bool ruledOut(Cplx z, double omega) {
  for (int i = 0; i < fast.count; ++i) {
    const Reading& r = fast.readings[static_cast<size_t>(i)];
    if (r.flagged && predictedGamma(r.at, z, omega) < kRuledOutGamma) return true;
  }
  return false;
}

// Sets the match of the next rim candidate not ruled out; false when none is left.
bool jumpToRimCandidate(Works& w) {
  const double omega = omegaOf(w);
  while (fast.rimNext < kRimCandidates && fast.rimTries < kMaxRimTries) {
    const double angle = 2 * std::numbers::pi * fast.rimNext++ / kRimCandidates;
    const Cplx z = impedanceOfGamma(std::polar(kRimGamma, angle));
    if (ruledOut(z, omega)) continue;
    double gB = 0, gA = 0;
    const Setting b = bestOfSide(false, z, omega, gB);
    const Setting a = bestOfSide(true, z, omega, gA);
    const Setting& to = gA < gB ? a : b;
    trace("fast tune: beyond the scale, trying the match of %.1f%+.1fj ohm: %s L%d C%d\n", z.real(), z.imag(),
          to.sideA ? "A" : "B", to.L, to.C);
    ++fast.rimTries;
    fast.otherTried = true;
    apply(w, to);
    w.tuneState = kJumpMeasured;
    return true;
  }
  return false;
}

// ---- Probing the load ---------------------------------------------------------------

// The settings that measure the load: the antenna alone (the tuner
// bypassed, which is also what every result is held against), a series coil, a
// shunt capacitor, and both, each about 100 ohm of reactance (or 10 mS)
// where the banks reach it.
Setting probeSetting(const Works& w, int k) {
  const double omega = omegaOf(w);
  const int l = std::clamp(static_cast<int>(std::lround(100.0 / omega / kNominalInductorStepH)), 1, kTuneMaxStep);
  const int c = std::clamp(static_cast<int>(std::lround(0.01 / omega / kNominalCapacitorStepF)), 1, kTuneMaxStep);
  switch (k) {
    case 0: return {false, 0, 0, true};
    case 1: return {false, l, 0};
    case 2: return {false, 0, c};
    case 3: return {true, l, c};
    // For loads too far out for the first ones: a quarter of the capacitor
    // (a load with a large inductive reactance), then four times as much.
    case 4: return {false, 0, std::max(1, c / 4)};
    case 5: return {false, std::min(4 * l, kTuneMaxStep), 0};
    case 6: return {false, 0, std::min(4 * c, kTuneMaxStep)};
    case 7: return {true, std::max(1, l / 4), std::max(1, c / 4)};
    default: return {true, std::min(4 * l, kTuneMaxStep), std::min(4 * c, kTuneMaxStep)};
  }
}
constexpr int kProbes = 4;
constexpr int kMoreProbes = 9;  // when most of the first ones read off the scale

int unflagged() {
  int n = 0;
  for (int i = 0; i < fast.count; ++i) n += fast.readings[static_cast<size_t>(i)].flagged ? 0 : 1;
  return n;
}

// ---- The local walk -------------------------------------------------------------------

// Axis steps first, then the diagonals (the valley of an L-network runs
// across both).
constexpr int kDirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, -1}, {-1, 1}, {1, 1}, {-1, -1}};

int directionsAt(int stride) { return stride > 1 ? 4 : 8; }

// wide: strides that grow with the setting; else single steps only.
void startWalk(Works& w, const Setting& from, float swr, bool wide) {
  fast.centre = from;
  fast.centreSwr = swr;
  const int span = std::max(from.L, from.C);
  int stride = 1;
  while (wide && stride * 32 <= span && stride < 8) stride *= 2;
  fast.stride = stride;
  fast.dir = 0;
  w.tuneState = kWalking;
}

void finish(Works& w) {
  // Where every reading was flagged the tuner still goes back to the lowest one
  // measured; and where nothing beats the antenna alone, the tuner is bypassed.
  if (fast.lowest.swr < miglioretuneParam.swr) miglioretuneParam = fast.lowest;
  if (fast.bypassed.swr <= miglioretuneParam.swr + kBypassPreferred) miglioretuneParam = fast.bypassed;
  TuneEnd(w);
  EscAutoTune(w, 1);
}

// Sets the next neighbour to measure; false when the walk is over.
bool nextNeighbour(Works& w) {
  while (fast.stride > 0) {
    while (fast.dir < directionsAt(fast.stride)) {
      const Setting s{fast.centre.sideA, fast.centre.L + kDirs[fast.dir][0] * fast.stride,
                      fast.centre.C + kDirs[fast.dir][1] * fast.stride};
      if (inBanks(s)) {
        fast.pending = s;
        apply(w, s);
        return true;
      }
      ++fast.dir;
    }
    fast.stride /= 2;
    fast.dir = 0;
  }
  return false;
}

// ---- The fit again after a walk ------------------------------------------------------

// After a walk the readings, most of them close to the match, fit the load
// (and the coils' loss) far better than the first probes did: the match of
// that fit, on either side, is measured when it has not been yet.
constexpr int kPolishes = 4;

bool measuredBefore(const Setting& s) {
  for (int i = 0; i < fast.count; ++i) {
    const Setting& r = fast.readings[static_cast<size_t>(i)].at;
    if (r.bypass == s.bypass && r.sideA == s.sideA && r.L == s.L && r.C == s.C) return true;
  }
  return false;
}

bool polish(Works& w) {
  while (fast.polishes < kPolishes) {
    // The same readings fit the same load: its matches are measured already.
    if (fast.count == fast.polishedAt) return false;
    fast.polishedAt = fast.count;
    ++fast.polishes;
    const double omega = omegaOf(w);
    const Cplx z = fitLoad(omega);
    double gB = 0, gA = 0;
    const Setting b = bestOfSide(false, z, omega, gB);
    const Setting a = bestOfSide(true, z, omega, gA);
    for (const Setting& s : gA < gB ? std::array<Setting, 2>{a, b} : std::array<Setting, 2>{b, a}) {
      if (measuredBefore(s)) continue;
      trace("fast tune: walk ended at SWR %.2f, load fitted again %.1f%+.1fj ohm (coil Q %.0f), trying %s L%d C%d\n",
            fast.centreSwr, z.real(), z.imag(), fast.coilQ, s.sideA ? "A" : "B", s.L, s.C);
      apply(w, s);
      w.tuneState = kPolishMeasured;
      return true;
    }
  }
  return false;
}

void walkStep(Works& w) {
  const float swr = measuredSwr(w);
  if (swr < fast.centreSwr - kWalkMargin) {
    fast.centre = fast.pending;  // and the same direction again
    fast.centreSwr = swr;
  } else {
    ++fast.dir;
  }
  if (!nextNeighbour(w) && !polish(w)) finish(w);
}

void beginWalk(Works& w, const Setting& from, float swr, bool wide = true) {
  startWalk(w, from, swr, wide);
  if (!nextNeighbour(w) && !polish(w)) finish(w);
}

// ---- The states -------------------------------------------------------------------------

// The stored setting of the slot (or the nearest of its segment), if any.
bool storedSetting(const Works& w, Setting& out) {
  int first = 0, end = 0;
  const int slot = AtuIdxSearch(w.freq, nullptr, nullptr, &first, &end);
  TuneMemEntry e = LoadTuneValFromTabRam(w, slot, w.numAntenna);
  if (!e.valid) {
    const int near = SearchBestTune(w, slot, first, end, w.numAntenna);
    if (near < 0) return false;
    e = LoadTuneValFromTabRam(w, near, w.numAntenna);
  }
  if (!e.valid || (e.mode != kTuneModeSideA && e.mode != kTuneModeSideB && e.mode != kTuneModeBypass)) return false;
  out = {e.mode == kTuneModeSideA, e.L, e.C, e.mode == kTuneModeBypass};
  return inBanks(out);
}

void startProbing(Works& w) {
  fast.probe = 0;
  apply(w, probeSetting(w, fast.probe++));
  w.tuneState = kProbing;
}

}  // namespace

void resetFastTune() { fast = FastSearch{}; }

void FastTuneStep(Works& w) {
  switch (w.tuneState) {
    case kWaitCarrier: {
      if (!tuneCarrierPresent(w)) return;  // waiting for the carrier takes no step
      Clr_vTuneParam(w);
      resetFastTune();
      cnttune = 0;
      Setting stored;
      if (storedSetting(w, stored)) {
        apply(w, stored);
        w.tuneState = kStoredMeasured;
      } else {
        startProbing(w);
      }
      return;
    }
    case kStoredMeasured:
      if (TuneStep(w)) return;
      keepReading(w);
      if (tuneParam.swr <= kStoredGood) {
        trace("fast tune: the stored setting matches (SWR %.2f)\n", tuneParam.swr);
        finish(w);
      } else if (tuneParam.swr < kStoredNear && !settingOf(tuneParam).bypass) {
        beginWalk(w, settingOf(tuneParam), measuredSwr(w));
      } else {
        startProbing(w);
      }
      return;
    case kProbing:
      if (TuneStep(w)) return;
      keepReading(w);
      if (fast.probe < kProbes || (fast.probe < kMoreProbes && unflagged() < 3)) {
        apply(w, probeSetting(w, fast.probe++));
        return;
      }
      if (unflagged() == 0 && jumpToRimCandidate(w)) return;
      jumpToMatch(w);
      return;
    case kJumpMeasured:
      if (TuneStep(w)) return;
      keepReading(w);
      if (unflagged() == 0 && jumpToRimCandidate(w)) return;
      if (measuredSwr(w) > kJumpPoor && !fast.otherTried) {
        // The other side's match first, then a new fit with every reading.
        fast.otherTried = true;
        apply(w, fast.jumpOther);
        return;
      }
      if (fast.lowest.swr > kJumpPoor && fast.refits < kMaxRefits) {
        ++fast.refits;
        jumpToMatch(w);
        fast.otherTried = true;
        return;
      }
      beginWalk(w, settingOf(fast.lowest), fast.lowest.swr);
      return;
    case kWalking:
      if (TuneStep(w)) return;
      keepReading(w);
      walkStep(w);
      return;
    case kPolishMeasured:
      if (TuneStep(w)) return;
      keepReading(w);
      if (measuredSwr(w) < fast.centreSwr - kWalkMargin)
        beginWalk(w, settingOf(tuneParam), measuredSwr(w), false);
      else if (!polish(w))
        finish(w);
      return;
    default:
      return;
  }
}

}  // namespace varno
