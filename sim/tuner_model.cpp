/*
 * Models the amplifier's relay tuner and the antenna behind it from circuit theory. It decodes and
 * encodes relay words, builds each bank's impedance bit by bit, and combines the banks into the
 * input impedance of the L-network. That impedance gives the SWR, which the metered path turns
 * back into counts with noise. bruteForceOptimum searches every setting for the best SWR, and
 * tunerVariant builds the off-nominal tuners from a name and a seed.
 */
#include "sim/tuner_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace varno::sim {

namespace {

// The relay wiring of the two banks, bank bit 0 first (bit 9 is the spare relay).
constexpr int kCapacitorRelay[9] = {15, 2, 4, 6, 14, 12, 10, 8, 20};
// The index is the bank bit and the value is the word bit: inductor steps 5 (bits 0 and 2) map to
// word bits 1 and 5, word 0x22.
constexpr int kInductorRelay[9] = {1, 3, 5, 7, 13, 11, 9, 19, 21};
constexpr int kBypassRelay = 16;
constexpr int kSideARelay = 18;
constexpr int kSideBRelay = 23;

// Thresholds of microFlagsHighSwr; the ceiling keeps a total mismatch finite so that comparisons
// and averages still work.
constexpr double kHighSwr = 3.0;
constexpr double kHighSwrReflectedW = 5.0;
constexpr double kSwrCeiling = 1e4;  // a total mismatch

bool relay(uint32_t word, int bit) { return (word >> bit) & 1u; }

// Gathers the nine scattered word bits into a 0..511 step count: a word with only bit 15 set gives
// capacitor steps 1.
int bankSteps(uint32_t word, const int (&relays)[9]) {
  int steps = 0;
  for (int b = 0; b < 9; ++b)
    if (relay(word, relays[b])) steps |= 1 << b;
  return steps;
}

// Inverse of bankSteps; only the low nine bits of steps are read, so step counts above 511 lose
// their high bits.
uint32_t bankWord(int steps, const int (&relays)[9]) {
  uint32_t word = 0;
  for (int b = 0; b < 9; ++b)
    if (steps & (1 << b)) word |= 1u << relays[b];
  return word;
}

}  // namespace

// The order of the tests is the precedence: bypass, then side B, then side A, and with no side bit
// only the coil.
RelaySetting relaysOf(uint32_t word) {
  RelaySetting s;
  s.inductorSteps = bankSteps(word, kInductorRelay);
  s.capacitorSteps = bankSteps(word, kCapacitorRelay);
  if (relay(word, kBypassRelay))
    s.network = TunerNetwork::Bypass;
  else if (relay(word, kSideBRelay))
    s.network = TunerNetwork::CapacitorOnAntennaSide;
  else if (relay(word, kSideARelay))
    s.network = TunerNetwork::CapacitorOnTransmitterSide;
  else
    s.network = TunerNetwork::CoilOnly;
  return s;
}

uint32_t relayWordOf(const RelaySetting& s) {
  // Sets at most one network bit, so relaysOf(relayWordOf(s)) returns s for steps within 0..511.
  uint32_t word = bankWord(s.inductorSteps, kInductorRelay) | bankWord(s.capacitorSteps, kCapacitorRelay);
  switch (s.network) {
    case TunerNetwork::Bypass: return word | 1u << kBypassRelay;
    case TunerNetwork::CapacitorOnTransmitterSide: return word | 1u << kSideARelay;
    case TunerNetwork::CapacitorOnAntennaSide: return word | 1u << kSideBRelay;
    case TunerNetwork::CoilOnly: return word;
  }
  return word;
}

AntennaLoad AntennaLoad::fixed(double ohmsR, double ohmsX) {
  AntennaLoad a;
  a.fixed_ = {ohmsR, ohmsX};
  return a;
}

AntennaLoad AntennaLoad::shortMonopole(double heightM, double radiusM, double lossOhms) {
  AntennaLoad a;
  a.kind_ = Kind::Monopole;
  a.heightM_ = heightM;
  a.radiusM_ = radiusM;
  a.lossOhms_ = lossOhms;
  return a;
}

// hz must be positive. For example, h = 3 m and a = 0.01 m at 7 MHz: lambda is about 42.83 m, Rrad
// about 1.94 ohm, Z0 about 323.8 ohm, kh about 0.440, X about -688 ohm.
Impedance AntennaLoad::at(double hz) const {
  if (kind_ == Kind::Fixed) return fixed_;
  constexpr double kLightMps = 299792458.0;
  const double lambda = kLightMps / hz;
  const double pi = std::numbers::pi;
  const double rRad = 40 * pi * pi * (heightM_ / lambda) * (heightM_ / lambda);
  const double z0 = 60 * (std::log(2 * heightM_ / radiusM_) - 1);
  const double kh = 2 * pi * heightM_ / lambda;
  return {rRad + lossOhms_, -z0 / std::tan(kh)};
}

// Fixed loads print their sign explicitly: fixed(12, -30) gives "12 - j30 ohm".
std::string AntennaLoad::describe() const {
  char buf[96];
  if (kind_ == Kind::Fixed) {
    const double x = fixed_.imag();
    if (x == 0)
      std::snprintf(buf, sizeof buf, "%g ohm", fixed_.real());
    else
      std::snprintf(buf, sizeof buf, "%g %c j%g ohm", fixed_.real(), x < 0 ? '-' : '+', std::fabs(x));
  } else {
    std::snprintf(buf, sizeof buf, "vertical %gm", heightM_);
  }
  return buf;
}

namespace {

// The series impedance of the inductor bank set to `steps`.
Impedance coilOf(int steps, double w, const TunerDesign& d) {
  // Bits are in series, so their impedances add. An off bit adds only the lead reactance of its
  // shorting relay. An on bit adds w L with the series loss w L / Q. In the nominal design at 7
  // MHz, steps 1 gives 0.022 + j2.199 ohm.
  Impedance z{0, 0};
  for (int b = 0; b < 9; ++b) {
    if (!(steps & (1 << b))) {
      z += Impedance{0, w * d.relayLeadH};  // the relay that shorts the bit
      continue;
    }
    const double xl = w * (1 << b) * d.inductorStepH * d.inductorBitFactor[static_cast<size_t>(b)];
    Impedance bit{xl / d.inductorQ, xl};
    // The stray capacitance sits in parallel with the bit: admittances add, then the sum is
    // inverted.
    if (d.inductorBitStrayF > 0) bit = 1.0 / (1.0 / bit + Impedance{0, w * d.inductorBitStrayF});
    z += bit;
  }
  return z;
}

// The admittance of the capacitor bank set to `steps`.
Impedance capacitorOf(int steps, double w, const TunerDesign& d) {
  // The on bits are parallel branches, so their admittances add; each branch is the ESR, the relay
  // lead and the capacitor in series. Steps 0 gives zero admittance, which leaves the load as it
  // is in either network.
  Impedance y{0, 0};
  for (int b = 0; b < 9; ++b) {
    if (!(steps & (1 << b))) continue;
    const double c = (1 << b) * d.capacitorStepF * d.capacitorBitFactor[static_cast<size_t>(b)];
    const double esr = d.capacitorQ > 0 ? 1 / (w * c * d.capacitorQ) : 0;
    // With no lead inductance and no ESR, this reduces to j w C.
    y += 1.0 / Impedance{esr, w * d.relayLeadH - 1 / (w * c)};
  }
  return y;
}

// A stray capacitance across a port.
Impedance withStray(Impedance z, double strayF, double w) {
  return strayF > 0 ? 1.0 / (1.0 / z + Impedance{0, w * strayF}) : z;
}

// Bypass skips the strays as well. The output stray loads the antenna before the network, and the
// input stray shunts the result.
Impedance network(TunerNetwork side, Impedance coil, Impedance cap, Impedance antenna, double w,
                  const TunerDesign& d) {
  if (side == TunerNetwork::Bypass) return antenna;
  const Impedance load = withStray(antenna, d.outputStrayF, w);
  Impedance zin = load;
  switch (side) {
    case TunerNetwork::CoilOnly: zin = coil + load; break;
    case TunerNetwork::CapacitorOnAntennaSide: zin = coil + 1.0 / (cap + 1.0 / load); break;
    case TunerNetwork::CapacitorOnTransmitterSide: zin = 1.0 / (cap + 1.0 / (coil + load)); break;
    case TunerNetwork::Bypass: break;
  }
  return withStray(zin, d.inputStrayF, w);
}

}  // namespace

Impedance inputImpedance(const RelaySetting& s, Impedance antenna, double hz, const TunerDesign& d) {
  const double w = 2 * std::numbers::pi * hz;
  return network(s.network, coilOf(s.inductorSteps, w, d), capacitorOf(s.capacitorSteps, w, d), antenna, w, d);
}

double swrOf(Impedance zin, double systemOhms) {
  // The test !(g < 1) also catches NaN, from a zero denominator at Zin = -50. For example, Zin =
  // 100 gives g = 1/3 and an SWR of 2.
  const double g = std::abs((zin - systemOhms) / (zin + systemOhms));
  if (!(g < 1)) return kSwrCeiling;
  return std::min((1 + g) / (1 - g), kSwrCeiling);
}

double tunerSwr(uint32_t word, const AntennaLoad& load, double hz, const TunerDesign& design) {
  return swrOf(inputImpedance(relaysOf(word), load.at(hz), hz, design), design.systemOhms);
}

// The reflected power is forward times |G| squared. At SWR 3, G = 0.5, so the flag needs at least
// 20 W forward.
bool microFlagsHighSwr(double forwardW, double swr) {
  const double g = (swr - 1) / (swr + 1);
  return swr >= kHighSwr && forwardW * g * g >= kHighSwrReflectedW;
}

// Precomputes the 512 coils and 512 capacitors once, then evaluates 2 x 512 x 512 networks. The
// start above the ceiling makes the first setting win, and the strict < keeps the first of equal
// SWRs. Bypass and coil-only are not searched.
TunerOptimum bruteForceOptimum(const AntennaLoad& load, double hz, const TunerDesign& design) {
  const Impedance antenna = load.at(hz);
  const double w = 2 * std::numbers::pi * hz;
  std::vector<Impedance> coils(512), caps(512);
  for (int n = 0; n < 512; ++n) {
    coils[static_cast<size_t>(n)] = coilOf(n, w, design);
    caps[static_cast<size_t>(n)] = capacitorOf(n, w, design);
  }
  TunerOptimum best;
  best.swr = kSwrCeiling * 2;
  for (TunerNetwork side : {TunerNetwork::CapacitorOnAntennaSide, TunerNetwork::CapacitorOnTransmitterSide}) {
    for (int l = 0; l < 512; ++l) {
      for (int c = 0; c < 512; ++c) {
        const Impedance zin =
            network(side, coils[static_cast<size_t>(l)], caps[static_cast<size_t>(c)], antenna, w, design);
        const double swr = swrOf(zin, design.systemOhms);
        if (swr < best.swr) best = {{l, c, side}, swr};
      }
    }
  }
  return best;
}

// The forward count is 4095 times sqrt(P / full scale), and the reflected count is |G| times it
// plus noise. For example, 37.5 W into 150 W full scale gives 2048; SWR 2 gives about 683, so the
// result is 2731 / 1365, about 2.0007. A power small enough to round to 0 counts reports the
// ceiling.
double meteredSwr(double swr, double forwardW, const TunerDesign& d, std::mt19937& noise) {
  if (d.meterFullScaleW <= 0 || forwardW <= 0) return swr;
  constexpr double kFullCount = 4095;
  const double g = (swr - 1) / (swr + 1);
  const double fwd = std::min(kFullCount, std::round(kFullCount * std::sqrt(forwardW / d.meterFullScaleW)));
  std::normal_distribution<double> n(0, d.meterNoiseCounts);
  const double refl = std::clamp(std::round(g * fwd + (d.meterNoiseCounts > 0 ? n(noise) : 0)), 0.0, kFullCount);
  if (refl >= fwd) return kSwrCeiling;
  return (fwd + refl) / (fwd - refl);
}

const std::vector<std::string>& tunerVariantNames() {
  static const std::vector<std::string> names{"nominal", "spread", "strays", "lossy", "worst"};
  return names;
}

// A name outside the list keeps the nominal parts but still gets the meter.
TunerDesign tunerVariant(const std::string& name, uint32_t seed) {
  TunerDesign d;
  if (name == "nominal") return d;
  // The factors are drawn in a fixed order, inductor bits then capacitor bits, so "worst" gets the
  // same factors as "spread" for the same seed.
  std::mt19937 draw(seed);
  std::uniform_real_distribution<double> spread(0.85, 1.15);
  const bool all = name == "worst";
  if (name == "spread" || all) {
    for (double& f : d.inductorBitFactor) f = spread(draw);
    for (double& f : d.capacitorBitFactor) f = spread(draw);
  }
  if (name == "strays" || all) {
    d.inductorBitStrayF = 3e-12;  // the 12.8 uH bit resonates near 26 MHz
    d.inputStrayF = 15e-12;
    d.outputStrayF = 10e-12;
  }
  if (name == "lossy" || all) {
    d.inductorQ = 60;
    d.capacitorQ = 400;
    d.relayLeadH = 10e-9;
  }
  // Every variant measures as a micro does: 12-bit counts, 150 W full scale.
  d.meterFullScaleW = 150;
  d.meterNoiseCounts = 1;
  return d;
}

}  // namespace varno::sim
