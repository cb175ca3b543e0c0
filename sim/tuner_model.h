#pragma once
// A physical model of the amplifier's antenna tuner and of the antenna behind
// it, for the simulated micro and for the tests and benchmarks of the tuning
// searches. Written from circuit theory and the relay word's wiring; it shares
// nothing with the station's tuner code, so a fault there cannot hide here.
//
// The tuner is an L-network between the transmitter (50 ohm) and the antenna:
//   - a series inductor bank of nine binary-weighted coils, 0.05 uH for the
//     lowest bit: L = n x 0.05 uH, n = 0..511 (0 .. 25.55 uH);
//   - a shunt capacitor bank of nine binary-weighted capacitors, 5 pF for the
//     lowest bit: C = m x 5 pF, m = 0..511 (0 .. 2555 pF);
//   - a changeover that puts the capacitor on the transmitter side (side A)
//     or on the antenna side (side B), and a relay that bypasses the network.
// The coils have a finite Q of 100 at every frequency: a series loss
// r = 2 pi f L / 100. The capacitors and relays of the nominal tuner are
// taken as lossless, without strays. Bit 9 of each bank drives a spare relay
// with no part on it.
//
// Variants of the tuner (tunerVariant) that the station is never told of:
//   - each bank bit's part off its nominal value by a factor drawn once,
//     uniformly within +-15 %, from the variant's seed;
//   - a stray capacitance across each inductor bit (the big bits resonate
//     within the HF range), and at the transmitter and antenna ports;
//   - a finite capacitor Q (series loss 1 / (w C Q)) and a coil Q other than
//     100;
//   - the lead inductance of every closed relay: a capacitor bit's relay in
//     series with its capacitor, and the relay that shorts an inductor bit
//     which is off.
// The micro's measurement of a variant (meteredSwr): forward and reflected
// voltages as 12-bit counts, 0..4095 at full scale, rounded, with a little
// noise on the reflected count.
//
// Relay word (bit 0 = least significant), as the link sends it in "MT1%08X;":
//   capacitor bits 0..8 on word bits 15, 2, 4, 6, 14, 12, 10, 8, 20 (spare 22)
//   inductor  bits 0..8 on word bits  1, 3, 5, 7, 13, 11,  9, 19, 21 (spare 17)
//   bit 16 bypass, bit 18 capacitor on side A, bit 23 capacitor on side B.
// The bypass relay wins over the changeover; with both side bits the
// capacitor is on side B; with no side bit it hangs off neither side and only
// the coil is in series.
//
// Input impedance, w = 2 pi f, ZL = r + j w L, YC = j w C, Zant the antenna:
//   side B: Zin = ZL + 1 / (YC + 1 / Zant)
//   side A: Zin = 1 / (YC + 1 / (ZL + Zant))
//   bypass: Zin = Zant
// SWR at the transmitter: G = (Zin - 50) / (Zin + 50), SWR = (1 + |G|) / (1 - |G|).
//
// Antennas: a fixed R + jX (the same at every frequency), or a short vertical
// monopole of height h and conductor radius a over ground with a loss
// resistance Rloss (valid while h is well below a quarter wave):
//   Rrad = 40 pi^2 (h / lambda)^2, Z0 = 60 (ln(2h / a) - 1),
//   Zant = Rrad + Rloss - j Z0 cot(2 pi h / lambda).
//
// The amplifier's micro flags high SWR (status bit) when the SWR is 3 or more
// and at least 5 W come back: a tune carrier of a few watts never trips it
// except on a near-total mismatch.
#include <complex>
#include <cstdint>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace varno::sim {

using Impedance = std::complex<double>;

struct TunerDesign {
  double inductorStepH = 0.05e-6;
  double capacitorStepF = 5e-12;
  double inductorQ = 100;
  double systemOhms = 50;
  // The variants' departures from the nominal tuner (none by default).
  std::array<double, 9> inductorBitFactor{1, 1, 1, 1, 1, 1, 1, 1, 1};
  std::array<double, 9> capacitorBitFactor{1, 1, 1, 1, 1, 1, 1, 1, 1};
  double inductorBitStrayF = 0;  // across each inductor bit that is in
  double inputStrayF = 0;        // transmitter port to ground
  double outputStrayF = 0;       // antenna port to ground
  double capacitorQ = 0;         // 0: lossless
  double relayLeadH = 0;         // each closed relay in the signal path
  // The micro's measurement: full-scale power of the 12-bit counts (0: the
  // exact SWR) and the noise of the reflected count (standard deviation).
  double meterFullScaleW = 0;
  double meterNoiseCounts = 0;
};

// The named tuners of the benchmark: "nominal", and variants drawn from a
// seed ("spread", "strays", "lossy", "worst"); the same name and seed give
// the same tuner.
TunerDesign tunerVariant(const std::string& name, uint32_t seed);
// The variant names tunerVariant knows, "nominal" first.
const std::vector<std::string>& tunerVariantNames();

enum class TunerNetwork { Bypass, CapacitorOnTransmitterSide, CapacitorOnAntennaSide, CoilOnly };

struct RelaySetting {
  int inductorSteps = 0;   // 0..511
  int capacitorSteps = 0;  // 0..511
  TunerNetwork network = TunerNetwork::Bypass;
};

// Which parts the relay word switches in.
RelaySetting relaysOf(uint32_t word);
// The word that switches in a setting (side A or B, or bypass).
uint32_t relayWordOf(const RelaySetting& setting);

class AntennaLoad {
 public:
  AntennaLoad() = default;  // 50 ohm
  static AntennaLoad fixed(double ohmsR, double ohmsX);
  static AntennaLoad shortMonopole(double heightM, double radiusM, double lossOhms);
  Impedance at(double hz) const;
  std::string describe() const;

 private:
  enum class Kind { Fixed, Monopole } kind_ = Kind::Fixed;
  Impedance fixed_{50, 0};
  double heightM_ = 0, radiusM_ = 0, lossOhms_ = 0;
};

Impedance inputImpedance(const RelaySetting& setting, Impedance antenna, double hz, const TunerDesign& design = {});
double swrOf(Impedance zin, double systemOhms = 50);
// The SWR the transmitter sees through the tuner set by the relay word.
double tunerSwr(uint32_t word, const AntennaLoad& load, double hz, const TunerDesign& design = {});

// The SWR as the micro of a variant measures it for a carrier of forwardW:
// from its rounded counts with the variant's noise; the exact SWR when the
// design has no meter.
double meteredSwr(double swr, double forwardW, const TunerDesign& design, std::mt19937& noise);

// Whether the micro reports high SWR for this carrier.
bool microFlagsHighSwr(double forwardW, double swr);

// The lowest SWR over every setting of both sides (512 x 512 x 2), for
// verification; the first of equal ones in the order side B, side A, then L,
// then C ascending.
struct TunerOptimum {
  RelaySetting setting;
  double swr = 0;
};
TunerOptimum bruteForceOptimum(const AntennaLoad& load, double hz, const TunerDesign& design = {});

}  // namespace varno::sim
