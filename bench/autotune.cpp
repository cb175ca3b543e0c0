// The automatic tuning searches against the physical tuner model
// (sim/tuner_model.h). First one tune runs through the real link thread
// against the simulated micro over a pseudo-terminal, to measure the poll
// cycle that paces the tuning (one step per status reply). Then, for each
// antenna load and frequency, each search runs step by step and prints the
// steps it took, the SWR it left the tuner at, the best SWR the tuner can
// reach (every setting tried) and the tune time at the measured pace.
#include "tuner/autotune.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "link/command_ring.h"
#include "link/linear.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "sim/tuner_model.h"
#include "station/works.h"
#include "tables/band_table.h"
#include "tests/support/test_support.h"
#include "tests/support/tuning_rig.h"
#include "tuner/tune_value.h"

namespace {

using varno::sim::AntennaLoad;

constexpr double kBitsPerByte = 10;  // 8N1
constexpr double kBaud = 115200;
constexpr double kCarrierW = 10;

struct Search {
  const char* name;
  char tipo;
  int fine;
};
constexpr Search kSearches[] = {{"sweep", '0', 0}, {"startpoints", '1', 0}, {"fine", '0', 1}};

struct Row {
  AntennaLoad load;
  std::vector<double> hz;
};

// The poll cycle of a tune through the link thread and the simulated micro:
// milliseconds per tuning step, and the ideal (wire time plus the link's
// pauses).
double measurePollCycleMs(varno::Works& w, varno::sim::AmpMicro& amp, double& idealMs) {
  amp.setAntenna(AntennaLoad::fixed(1000, 0));
  amp.setCarrier(kCarrierW);
  w.freq = 7100000;
  w.tuneVal = varno::kTuneSideBBit;
  w.setup->AutoTuneTipo = '0';
  w.autoTuneMaxCicli = 4;  // ends after 100 steps
  w.extTx = 1;
  w.running = 1;
  std::thread link([&w] { varno::Linear(w); });
  amp.waitForCommands(4, 10000);
  amp.clearCommands();
  const uint64_t t0 = varno::plat::nowUs();
  varno::StartAutotune(w);
  while (w.tunePhase != 0 && varno::plat::nowUs() - t0 < 120000000) varno::plat::sleepMs(5);
  const uint64_t t1 = varno::plat::nowUs();
  w.running = 0;
  link.join();
  size_t steps = 0;
  for (const std::string& c : amp.commandTexts())
    if (c.rfind("MT1", 0) == 0) ++steps;
  // "ST;" and its 37-byte reply, a 10 ms pause; "MT1%08X;" and its echo, a 20
  // ms pause.
  idealMs = ((2 + 3 + 2 + 37) + (2 + 12 + 2 + 12)) * kBitsPerByte / kBaud * 1000 + 10 + 20;
  return steps ? static_cast<double>(t1 - t0) / 1000.0 / static_cast<double>(steps) : 0;
}

}  // namespace

int main() {
  varno::plat::setTraceToStderr(false);
  int status = 0;
  varno::test::SimStation station;
  varno::Works& w = station.works();
  varno::SetupRecord& setup = station.setup();
  varno::ReadConfigFile(w);

  double idealMs = 0;
  const double cycleMs = measurePollCycleMs(w, *station.sim().amp(), idealMs);
  std::printf("autotune_poll_cycle: %.1f ms/step  (ratio %.3f vs ideal %.1f ms/step)\n", cycleMs, cycleMs / idealMs,
              idealMs);
  if (cycleMs <= 0) status = 1;

  const double bands[] = {3.6e6, 7.1e6, 14.2e6, 28.5e6};
  const std::vector<double> all(std::begin(bands), std::end(bands));
  const Row rows[] = {
      {AntennaLoad::fixed(50, 0), all},     {AntennaLoad::fixed(12.5, 0), all},
      {AntennaLoad::fixed(200, 0), all},    {AntennaLoad::fixed(25, -50), all},
      {AntennaLoad::fixed(300, 300), all},  {AntennaLoad::shortMonopole(10, 0.005, 10), {3.6e6, 7.1e6}},
      {AntennaLoad::fixed(5, 0), all},      {AntennaLoad::fixed(600, 0), all},
      {AntennaLoad::fixed(100, -100), all},
  };
  std::printf("%-16s %6s  %-12s %6s %8s %8s %8s  %s\n", "load", "MHz", "search", "steps", "SWR", "optimum", "time s",
              "setting (side L C)");
  struct Totals {
    double swr = 0, optimum = 0, steps = 0;
    int runs = 0;
  } totals[std::size(kSearches)];
  for (const Row& row : rows) {
    for (double hz : row.hz) {
      const varno::sim::TunerOptimum best = varno::sim::bruteForceOptimum(row.load, hz);
      for (const Search& s : kSearches) {
        varno::resetAutotune();
        varno::cmdRingClear(w);
        w.freq = static_cast<uint32_t>(hz);
        w.autoTuneMaxCicli = 0;
        w.swrEscAutoTune = 0;
        w.tunePhase = 0;
        w.tuneBypass = 0;
        setup.AutoTuneTipo = s.tipo;
        w.tuneFine = s.fine;
        // The fine tune starts where a sweep would have left the tuner: a few
        // steps off the best.
        varno::sim::RelaySetting from = best.setting;
        from.inductorSteps = std::max(0, from.inductorSteps - 2);
        from.capacitorSteps = std::min(511, from.capacitorSteps + 7);
        w.tuneVal = s.fine ? varno::sim::relayWordOf(from) : varno::kTuneSideBBit;
        varno::ReadTnePar(w);
        varno::StartAutotune(w);
        varno::test::TuningRig rig(
            w, [&](uint32_t word) { return varno::sim::tunerSwr(word, row.load, hz); }, kCarrierW);
        const bool ended = rig.runToEnd(20000);
        const double swr = varno::sim::tunerSwr(w.tuneVal, row.load, hz);
        const varno::sim::RelaySetting got = varno::sim::relaysOf(w.tuneVal);
        const char side = got.network == varno::sim::TunerNetwork::CapacitorOnAntennaSide       ? 'B'
                          : got.network == varno::sim::TunerNetwork::CapacitorOnTransmitterSide ? 'A'
                                                                                                : '-';
        std::printf("%-16s %6.1f  %-12s %6d %8.2f %8.2f %8.1f  %c %3d %3d%s\n", row.load.describe().c_str(), hz / 1e6,
                    s.name, rig.steps(), swr, best.swr, rig.steps() * cycleMs / 1000, side, got.inductorSteps,
                    got.capacitorSteps, ended ? "" : "  (did not end)");
        Totals& t = totals[&s - kSearches];
        t.swr += swr;
        t.optimum += best.swr;
        t.steps += rig.steps();
        t.runs += 1;
      }
      const char bestSide = best.setting.network == varno::sim::TunerNetwork::CapacitorOnAntennaSide ? 'B' : 'A';
      std::printf("%-16s %6.1f  %-12s %6s %8s %8.2f %8s  %c %3d %3d\n", "", hz / 1e6, "optimum", "", "", best.swr, "",
                  bestSide, best.setting.inductorSteps, best.setting.capacitorSteps);
    }
  }
  for (size_t i = 0; i < std::size(kSearches); ++i) {
    const Totals& t = totals[i];
    std::printf("autotune_%s_mean_swr: %.3f  (ratio %.3f vs brute-force optimum %.3f)\n", kSearches[i].name,
                t.swr / t.runs, t.swr / t.optimum, t.optimum / t.runs);
    std::printf("autotune_%s_mean_time: %.1f s  (ratio %.5f vs trying all 524288 settings, %.0f s)\n",
                kSearches[i].name, t.steps / t.runs * cycleMs / 1000, t.steps / t.runs / 524288.0,
                524288.0 * cycleMs / 1000);
  }
  return status;
}
