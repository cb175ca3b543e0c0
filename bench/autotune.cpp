// The automatic tuning searches against the physical tuner model
// (sim/tuner_model.h). First two tunes run through the real link thread
// against the simulated micro over a pseudo-terminal, to measure the poll
// cycle that paces the tuning (one step per status reply) against the ideal
// of the same exchanges: one into an antenna that makes the micro flag high
// SWR at most steps (each flagged step costs a status poll and "CPFFFF;"
// more), one at an SWR it never flags. Then every search
// runs step by step on every tuner variant (the nominal tuner and variants
// with spread parts, strays, losses and a real micro's measurement, which the
// searches are not told of) over a table of loads and frequencies plus 60
// seeded random loads, and prints one line per run:
//   tune variant=NAME load=NAME mhz=F search=NAME steps=N swr=X optimum=Y seconds=T
// where optimum is the best SWR of that variant (every setting tried) and
// seconds the steps at the measured pace. Then a summary per search and per
// variant: the share of matchable loads (optimum <= 2.0) that ended within
// 0.1 of the optimum, mean and worst time, and the ratio to the sweep; and
// the steps of a fast tune of a slot that holds its stored setting. Last the
// fast search's own computation: the processor time of its steps per tune
// (mean and worst) and of its longest single step, against the measured pace
// of a step, which that computation holds up on the link thread. The
// start-point search starts from the band table the simulated station seeds
// (sim/seed.cpp), whose start points fit the simulated tuner; "--start-points"
// prints how they were chosen.
#include "tuner/autotune.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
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
constexpr Search kSearches[] = {
    {"sweep", varno::kTuneTipoSweep, 0},
    {"startpoints", varno::kTuneTipoStartPoints, 0},
    {"fine", varno::kTuneTipoSweep, 1},
    {"fast", varno::kTuneTipoFast, 0},
};
constexpr uint32_t kVariantSeed = 2024;
constexpr uint32_t kLoadSeed = 77;
constexpr int kRandomLoads = 60;
constexpr double kMatchable = 2.0;
// A stored tune the fast search takes without searching: it reads this or better.
constexpr double kGoodStoredSwr = 1.2;
constexpr int kGoodStoredSteps = 3;  // what a recall of such a slot may take
constexpr double kNearOptimum = 0.1;

struct Case {
  std::string name;
  AntennaLoad load;
  double hz;
};

std::string fixedName(double r, double x) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "R%gX%+g", r, x);
  return buf;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  const double bands[] = {3.6e6, 7.1e6, 14.2e6, 28.5e6};
  const std::pair<double, double> fixedLoads[] = {{50, 0},    {12.5, 0}, {200, 0}, {25, -50},  {300, 300},
                                                  {5, 0},     {600, 0},  {100, -100}};
  for (const auto& [r, x] : fixedLoads)
    for (double hz : bands) out.push_back({fixedName(r, x), AntennaLoad::fixed(r, x), hz});
  for (double hz : {3.6e6, 7.1e6}) out.push_back({"vertical10m", AntennaLoad::shortMonopole(10, 0.005, 10), hz});
  std::mt19937 draw(kLoadSeed);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < kRandomLoads; ++i) {
    const double r = 5 * std::pow(1000.0 / 5, unit(draw));
    const double x = -1000 + 2000 * unit(draw);
    const double hz = 1.8e6 * std::pow(54.0 / 1.8, unit(draw));
    const double rr = std::round(r * 10) / 10, xr = std::round(x * 10) / 10;
    out.push_back({fixedName(rr, xr), AntennaLoad::fixed(rr, xr), std::round(hz / 1e3) * 1e3});
  }
  return out;
}

struct Run {
  int steps = 0;
  double swr = 0;
  double cpuMs = 0;         // processor time of the whole tune's exchanges
  double worstStepMs = 0;  // of the longest single exchange
};

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One tune of a search from where it starts, step by step.
Run runSearch(varno::Works& w, const Search& s, const Case& c, const varno::sim::TunerDesign& design,
              const varno::sim::TunerOptimum& best, bool keepMemory) {
  varno::resetAutotune();
  varno::cmdRingClear(w);
  if (!keepMemory) std::fill(std::begin(w.atuMem[0]), std::end(w.atuMem[0]), varno::TuneMemEntry{});
  w.freq = static_cast<uint32_t>(c.hz);
  w.autoTuneMaxCicli = 0;
  w.swrEscAutoTune = 0;
  w.tunePhase = 0;
  w.tuneBypass = 0;
  w.setup->AutoTuneTipo = s.tipo;
  w.tuneFine = s.fine;
  // The fine tune starts where a sweep would have left the tuner: a few
  // steps off the best.
  varno::sim::RelaySetting from = best.setting;
  from.inductorSteps = std::max(0, from.inductorSteps - 2);
  from.capacitorSteps = std::min(511, from.capacitorSteps + 7);
  w.tuneVal = s.fine ? varno::sim::relayWordOf(from) : varno::kTuneSideBBit;
  varno::ReadTnePar(w);
  varno::StartAutotune(w);
  std::mt19937 noise(kVariantSeed);
  varno::test::TuningRig rig(
      w,
      [&](uint32_t word) {
        return varno::sim::meteredSwr(varno::sim::tunerSwr(word, c.load, c.hz, design), kCarrierW, design, noise);
      },
      kCarrierW);
  // Each exchange timed on its own: the tuning step it runs plus the
  // model's reading (a few microseconds).
  Run run;
  for (int i = 0; i < 20000; ++i) {
    const double t0 = threadCpuMs();
    rig.exchange();
    const double ms = threadCpuMs() - t0;
    run.cpuMs += ms;
    run.worstStepMs = std::max(run.worstStepMs, ms);
    if (w.tunePhase == 0) break;
  }
  run.steps = rig.steps();
  run.swr = varno::sim::tunerSwr(w.tuneVal, c.load, c.hz, design);
  return run;
}

// The pace of a tune through the link thread and the simulated micro.
struct Pace {
  double msPerStep = 0;
  double idealMsPerStep = 0;  // the tune's exchanges on the line and the pauses after their replies
  size_t steps = 0;
  size_t clearRounds = 0;  // steps the micro flagged high SWR: a status poll and "CPFFFF;" more
};

// One tune of 100 steps (the step limit ends it): milliseconds per tuning
// step, and the ideal of the same exchanges.
Pace measurePace(varno::Works& w, varno::sim::AmpMicro& amp) {
  w.freq = 7100000;
  w.tuneVal = varno::kTuneSideBBit;
  w.setup->AutoTuneTipo = '0';
  w.autoTuneMaxCicli = 4;  // ends after 100 steps
  w.swrEscAutoTune = 0;    // no target: every tune runs to the limit
  w.extTx = 1;
  w.running = 1;
  amp.clearCommands();
  std::thread link([&w] { varno::Linear(w); });
  amp.waitForCommands(4, 10000);
  amp.clearCommands();
  const uint64_t t0 = varno::plat::nowUs();
  varno::StartAutotune(w);
  while (w.tunePhase != 0 && varno::plat::nowUs() - t0 < 120000000) varno::plat::sleepMs(5);
  const uint64_t t1 = varno::plat::nowUs();
  w.running = 0;
  link.join();
  Pace pace;
  double idealMs = 0;
  for (const std::string& c : amp.commandTexts()) {
    const bool status = c == "ST;";
    if (c.rfind("MT1", 0) == 0) ++pace.steps;
    if (c == "CPFFFF;") ++pace.clearRounds;
    // Every command but the status poll is echoed; 10 ms after a status
    // reply, 20 ms after any other.
    const double replyBytes = 2 + (status ? 37 : c.size());
    idealMs += (2 + c.size() + replyBytes) * kBitsPerByte / kBaud * 1000 + (status ? 10 : 20);
  }
  if (pace.steps == 0) return pace;
  pace.clearRounds -= 1;  // the one the tune's start sends
  pace.msPerStep = static_cast<double>(t1 - t0) / 1000.0 / static_cast<double>(pace.steps);
  pace.idealMsPerStep = idealMs / static_cast<double>(pace.steps);
  return pace;
}

// The start points that fit the simulated tuner, one line per band of the
// band table: "Fstart Fstop L0 C0 L1 C1 L2 C2 L3 C3 L4 C4 Step" (the step as
// the table has it). For each band, the nominal tuner's brute-force matches
// of typical antennas at the band's centre (R of 12.5 to 800 ohm, each with
// X = -R, 0 and +R) are the candidates; five of them are taken one at a
// time, each the one that most lowers the sum over those antennas of
// log SWR at the best point chosen so far. A point counts on either side,
// as the start-point search measures every point on both.
void printStartPoints(const varno::Works& w) {
  using varno::sim::RelaySetting;
  using varno::sim::TunerNetwork;
  const double resistances[] = {12.5, 25, 50, 100, 200, 400, 800};
  for (const varno::BandRow& row : w.bandTab) {
    if (row.fStop <= row.fStart) continue;
    const double hz = (static_cast<double>(row.fStart) + row.fStop) / 2;
    std::vector<AntennaLoad> loads;
    for (double r : resistances)
      for (double sign : {-1.0, 0.0, 1.0}) loads.push_back(AntennaLoad::fixed(r, sign * r));
    std::vector<RelaySetting> candidates;
    for (const AntennaLoad& load : loads) candidates.push_back(varno::sim::bruteForceOptimum(load, hz).setting);
    // cost[p][l]: log SWR of antenna l at candidate p, the better side.
    std::vector<std::vector<double>> cost(candidates.size());
    for (size_t p = 0; p < candidates.size(); ++p) {
      for (const AntennaLoad& load : loads) {
        double best = 1e300;
        for (TunerNetwork side : {TunerNetwork::CapacitorOnAntennaSide, TunerNetwork::CapacitorOnTransmitterSide}) {
          const RelaySetting at{candidates[p].inductorSteps, candidates[p].capacitorSteps, side};
          best = std::min(best, varno::sim::tunerSwr(varno::sim::relayWordOf(at), load, hz));
        }
        cost[p].push_back(std::log(best));
      }
    }
    std::vector<double> reached(loads.size(), 1e300);
    std::printf("%u\t%u\t", row.fStart, row.fStop);
    for (int k = 0; k < 5; ++k) {
      size_t chosen = 0;
      double chosenSum = 1e300;
      for (size_t p = 0; p < candidates.size(); ++p) {
        double sum = 0;
        for (size_t l = 0; l < loads.size(); ++l) sum += std::min(reached[l], cost[p][l]);
        if (sum < chosenSum) chosenSum = sum, chosen = p;
      }
      for (size_t l = 0; l < loads.size(); ++l) reached[l] = std::min(reached[l], cost[chosen][l]);
      std::printf("%s%d %d", k ? " " : "", candidates[chosen].inductorSteps, candidates[chosen].capacitorSteps);
    }
    std::printf("\t%d\n", row.step);
  }
}

}  // namespace

int main(int argc, char** argv) {
  varno::plat::setTraceToStderr(false);
  int status = 0;
  varno::test::SimStation station;
  varno::Works& w = station.works();
  varno::ReadConfigFile(w);
  if (argc > 1 && std::string(argv[1]) == "--start-points") {
    printStartPoints(w);
    return 0;
  }

  // A 1000 ohm antenna: most settings of a sweep are so far off that the
  // micro flags high SWR, and each such step costs a status poll and a
  // "CPFFFF;" more before the next. Then a carrier at SWR 2, which the micro
  // never flags: one status poll and one tune word a step.
  varno::sim::AmpMicro& amp = *station.sim().amp();
  amp.setAntenna(AntennaLoad::fixed(1000, 0));
  amp.setCarrier(kCarrierW);
  const Pace flagged = measurePace(w, amp);
  amp.setCarrier(kCarrierW, 2.0);
  const Pace plain = measurePace(w, amp);
  const double cycleMs = flagged.msPerStep;
  std::printf("autotune_poll_cycle: %.1f ms/step  (ratio %.3f vs ideal %.1f ms/step)\n", cycleMs,
              cycleMs / flagged.idealMsPerStep, flagged.idealMsPerStep);
  std::printf("autotune_high_swr_steps: %zu steps  (ratio %.3f vs %zu steps)\n", flagged.clearRounds,
              static_cast<double>(flagged.clearRounds) / std::max<size_t>(flagged.steps, 1), flagged.steps);
  std::printf("autotune_step_unflagged: %.1f ms/step  (ratio %.3f vs ideal %.1f ms/step)\n", plain.msPerStep,
              plain.msPerStep / plain.idealMsPerStep, plain.idealMsPerStep);
  if (cycleMs <= 0 || plain.msPerStep <= 0) status = 1;
  w.modeWorkIdx = 1;

  struct Totals {
    int matchable = 0, near = 0, runs = 0, worseThanBypass = 0;
    double seconds = 0, worst = 0;
  };
  const std::vector<std::string>& variants = varno::sim::tunerVariantNames();
  std::vector<std::vector<Totals>> totals(variants.size(), std::vector<Totals>(std::size(kSearches)));
  struct Computation {
    int tunes = 0;
    double totalMs = 0, worstTuneMs = 0, worstStepMs = 0;
  } fastComputation;
  int recallRuns = 0, recallWorst = 0, recallWithin = 0;
  double recallSteps = 0;
  const std::vector<Case> all = cases();
  for (size_t v = 0; v < variants.size(); ++v) {
    const varno::sim::TunerDesign design = varno::sim::tunerVariant(variants[v], kVariantSeed + static_cast<uint32_t>(v));
    for (const Case& c : all) {
      const varno::sim::TunerOptimum best = varno::sim::bruteForceOptimum(c.load, c.hz, design);
      const double bypass = varno::sim::swrOf(c.load.at(c.hz));
      for (size_t k = 0; k < std::size(kSearches); ++k) {
        const Search& s = kSearches[k];
        const Run r = runSearch(w, s, c, design, best, false);
        const double seconds = r.steps * cycleMs / 1000;
        std::printf("tune variant=%s load=%s mhz=%.3f search=%s steps=%d swr=%.3f optimum=%.3f seconds=%.2f\n",
                    variants[v].c_str(), c.name.c_str(), c.hz / 1e6, s.name, r.steps, r.swr, best.swr, seconds);
        Totals& t = totals[v][k];
        t.runs += 1;
        t.seconds += seconds;
        t.worst = std::max(t.worst, seconds);
        if (r.swr > bypass + 1e-9) t.worseThanBypass += 1;
        if (best.swr <= kMatchable) {
          t.matchable += 1;
          if (r.swr <= best.swr + kNearOptimum) t.near += 1;
        }
        if (std::string(s.name) == "fast") {
          fastComputation.tunes += 1;
          fastComputation.totalMs += r.cpuMs;
          fastComputation.worstTuneMs = std::max(fastComputation.worstTuneMs, r.cpuMs);
          fastComputation.worstStepMs = std::max(fastComputation.worstStepMs, r.worstStepMs);
        }
        if (std::string(s.name) == "fast" && r.swr <= kGoodStoredSwr) {
          // Again on the same slot, which now holds a good result.
          const Run again = runSearch(w, s, c, design, best, true);
          recallRuns += 1;
          recallSteps += again.steps;
          recallWorst = std::max(recallWorst, again.steps);
          if (again.steps <= kGoodStoredSteps) recallWithin += 1;
        }
      }
    }
  }
  auto summary = [&](const std::string& label, size_t k, const Totals& t, const Totals& sweep) {
    const double share = t.matchable ? 100.0 * t.near / t.matchable : 0;
    const double sweepShare = sweep.matchable ? 100.0 * sweep.near / sweep.matchable : 0;
    std::printf("autotune_%s_%s_near_optimum: %.1f %%  (ratio %.2f vs sweep %.1f %%)\n", label.c_str(),
                kSearches[k].name, share, sweepShare > 0 ? share / sweepShare : 0, sweepShare);
    std::printf("autotune_%s_%s_mean_time: %.2f s  (ratio %.3f vs sweep %.2f s)\n", label.c_str(), kSearches[k].name,
                t.seconds / t.runs, t.seconds / sweep.seconds, sweep.seconds / sweep.runs);
    std::printf("autotune_%s_%s_worst_time: %.2f s  (ratio %.3f vs sweep %.2f s)\n", label.c_str(), kSearches[k].name,
                t.worst, t.worst / sweep.worst, sweep.worst);
    std::printf("autotune_%s_%s_worse_than_bypass: %d runs  (ratio %.3f vs %d runs)\n", label.c_str(),
                kSearches[k].name, t.worseThanBypass, static_cast<double>(t.worseThanBypass) / t.runs, t.runs);
  };
  for (size_t k = 0; k < std::size(kSearches); ++k) {
    Totals sum, sweepSum;
    for (size_t v = 0; v < variants.size(); ++v) {
      summary(variants[v], k, totals[v][k], totals[v][0]);
      const Totals& t = totals[v][k];
      const Totals& sw = totals[v][0];
      sum.matchable += t.matchable, sum.near += t.near, sum.runs += t.runs, sum.seconds += t.seconds;
      sum.worst = std::max(sum.worst, t.worst), sum.worseThanBypass += t.worseThanBypass;
      sweepSum.matchable += sw.matchable, sweepSum.near += sw.near, sweepSum.runs += sw.runs;
      sweepSum.seconds += sw.seconds, sweepSum.worst = std::max(sweepSum.worst, sw.worst);
    }
    summary("all", k, sum, sweepSum);
  }
  std::printf("autotune_fast_stored_slot_steps: %.2f steps  (ratio %.3f vs worst %d steps, %d slots holding SWR <= %.1f)\n",
              recallSteps / std::max(recallRuns, 1), recallSteps / std::max(recallRuns, 1) / std::max(recallWorst, 1),
              recallWorst, recallRuns, kGoodStoredSwr);
  std::printf("autotune_fast_stored_slot_within_%d_steps: %.1f %%  (ratio %.3f vs %d slots)\n", kGoodStoredSteps,
              100.0 * recallWithin / std::max(recallRuns, 1), static_cast<double>(recallWithin) / std::max(recallRuns, 1),
              recallRuns);
  const Computation& fc = fastComputation;
  const double meanMs = fc.totalMs / std::max(fc.tunes, 1);
  std::printf("autotune_fast_compute_mean: %.2f ms/tune  (ratio %.3f vs step pace %.1f ms)\n", meanMs,
              meanMs / cycleMs, cycleMs);
  std::printf("autotune_fast_compute_worst_tune: %.2f ms/tune  (ratio %.3f vs step pace %.1f ms)\n", fc.worstTuneMs,
              fc.worstTuneMs / cycleMs, cycleMs);
  std::printf("autotune_fast_compute_worst_step: %.3f ms/step  (ratio %.4f vs step pace %.1f ms)\n", fc.worstStepMs,
              fc.worstStepMs / cycleMs, cycleMs);
  return status;
}
