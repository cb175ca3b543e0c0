#include "sim/tuner_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace varno::sim {

namespace {

// The relay wiring of the two banks, bank bit 0 first (bit 9 is the spare relay).
constexpr int kCapacitorRelay[9] = {15, 2, 4, 6, 14, 12, 10, 8, 20};
constexpr int kInductorRelay[9] = {1, 3, 5, 7, 13, 11, 9, 19, 21};
constexpr int kBypassRelay = 16;
constexpr int kSideARelay = 18;
constexpr int kSideBRelay = 23;

constexpr double kHighSwr = 3.0;
constexpr double kHighSwrReflectedW = 5.0;
constexpr double kSwrCeiling = 1e4;  // a total mismatch

bool relay(uint32_t word, int bit) { return (word >> bit) & 1u; }

int bankSteps(uint32_t word, const int (&relays)[9]) {
  int steps = 0;
  for (int b = 0; b < 9; ++b)
    if (relay(word, relays[b])) steps |= 1 << b;
  return steps;
}

uint32_t bankWord(int steps, const int (&relays)[9]) {
  uint32_t word = 0;
  for (int b = 0; b < 9; ++b)
    if (steps & (1 << b)) word |= 1u << relays[b];
  return word;
}

}  // namespace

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

Impedance inputImpedance(const RelaySetting& s, Impedance antenna, double hz, const TunerDesign& d) {
  const double w = 2 * std::numbers::pi * hz;
  const double xl = w * s.inductorSteps * d.inductorStepH;
  const Impedance coil{xl / d.inductorQ, xl};
  const Impedance cap{0, w * s.capacitorSteps * d.capacitorStepF};  // admittance
  switch (s.network) {
    case TunerNetwork::Bypass: return antenna;
    case TunerNetwork::CoilOnly: return coil + antenna;
    case TunerNetwork::CapacitorOnAntennaSide: return coil + 1.0 / (cap + 1.0 / antenna);
    case TunerNetwork::CapacitorOnTransmitterSide: return 1.0 / (cap + 1.0 / (coil + antenna));
  }
  return antenna;
}

double swrOf(Impedance zin, double systemOhms) {
  const double g = std::abs((zin - systemOhms) / (zin + systemOhms));
  if (!(g < 1)) return kSwrCeiling;
  return std::min((1 + g) / (1 - g), kSwrCeiling);
}

double tunerSwr(uint32_t word, const AntennaLoad& load, double hz, const TunerDesign& design) {
  return swrOf(inputImpedance(relaysOf(word), load.at(hz), hz, design), design.systemOhms);
}

bool microFlagsHighSwr(double forwardW, double swr) {
  const double g = (swr - 1) / (swr + 1);
  return swr >= kHighSwr && forwardW * g * g >= kHighSwrReflectedW;
}

TunerOptimum bruteForceOptimum(const AntennaLoad& load, double hz, const TunerDesign& design) {
  const Impedance antenna = load.at(hz);
  TunerOptimum best;
  best.swr = kSwrCeiling * 2;
  for (TunerNetwork side : {TunerNetwork::CapacitorOnAntennaSide, TunerNetwork::CapacitorOnTransmitterSide}) {
    for (int l = 0; l < 512; ++l) {
      for (int c = 0; c < 512; ++c) {
        const RelaySetting s{l, c, side};
        const double swr = swrOf(inputImpedance(s, antenna, hz, design), design.systemOhms);
        if (swr < best.swr) best = {s, swr};
      }
    }
  }
  return best;
}

}  // namespace varno::sim
