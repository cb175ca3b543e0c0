// The automatic tune driven step by step, each status reply measuring the
// word the link sent last: against the physical tuner model, or against a
// made-up SWR where a case needs exact values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "link/command_ring.h"
#include "link/errors.h"
#include "platform/log.h"
#include "sim/tuner_model.h"
#include "station/works.h"
#include "tables/band_table.h"
#include "tests/support/test_support.h"
#include "tests/support/tuning_rig.h"
#include "tuner/autotune.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace varno::test {
namespace {

enum class Search { Sweep, StartPoints, Fine, Fast };

const char* nameOf(Search s) {
  switch (s) {
    case Search::Sweep: return "sweep";
    case Search::StartPoints: return "start points";
    case Search::Fine: return "fine";
    case Search::Fast: return "fast";
  }
  return "";
}

// SWR of the model for an antenna at a frequency.
std::function<double(uint32_t)> model(const sim::AntennaLoad& load, double hz) {
  return [load, hz](uint32_t word) { return sim::tunerSwr(word, load, hz); };
}

// An SWR that grows with every step away from (l0, c0) on side B, and is
// higher still on side A.
std::function<double(uint32_t)> bowl(double lowest, int l0 = 0, int c0 = 0) {
  return [=](uint32_t word) {
    const sim::RelaySetting s = sim::relaysOf(word);
    const double sideA = s.network == sim::TunerNetwork::CapacitorOnAntennaSide ? 0 : 0.1;
    return lowest + sideA + 0.05 * (std::abs(s.inductorSteps - l0) + std::abs(s.capacitorSteps - c0));
  };
}

class Autotune : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAutotune();
    ASSERT_GT(ReadConfigFile(w), 0);  // the simulated station's band table
    cmdRingClear(w);
    w.freq = 14200000;
    w.numBanco = 1;
    w.numAntenna = 0;
    w.autoTuneMaxCicli = 0;
    w.errorsMasked = 0;
  }

  void start(Search s, uint32_t word = kTuneSideBBit) {
    station.setup().AutoTuneTipo = s == Search::Sweep  ? kTuneTipoSweep
                                   : s == Search::Fast ? kTuneTipoFast
                                                       : kTuneTipoStartPoints;
    w.tuneFine = s == Search::Fine ? 1 : 0;
    w.tuneVal = word;
    ReadTnePar(w);
    StartAutotune(w);
    ASSERT_EQ(w.tunePhase, 1);
  }
  std::string tuneFile() { return readFile(station.host("/opt/set/atu_ant1_b1.txt")); }
  void forgetStoredTunes() { std::fill(std::begin(w.atuMem[0]), std::end(w.atuMem[0]), TuneMemEntry{}); }
  TuneMemEntry storedHere() {
    return LoadTuneValFromTabRam(w, AtuIdxSearch(w.freq, nullptr, nullptr, nullptr, nullptr), 0);
  }

  SimStation station;
  Works& w = station.works();
};

class EverySearch : public Autotune, public ::testing::WithParamInterface<Search> {};

// A start for the fine tune a few steps off the best setting.
uint32_t nearOptimum(const sim::AntennaLoad& load, double hz) {
  sim::RelaySetting s = sim::bruteForceOptimum(load, hz).setting;
  s.capacitorSteps += 7;
  s.inductorSteps -= 2;
  return sim::relayWordOf(s);
}

TEST_P(EverySearch, TargetReachedStrictlyBelowEndsAndStores) {
  plat::LogCapture log;
  // A load each search matches from where it starts.
  const sim::AntennaLoad load = GetParam() == Search::Sweep         ? sim::AntennaLoad::fixed(100, -100)
                                : GetParam() == Search::StartPoints ? sim::AntennaLoad::fixed(25, -50)
                                : GetParam() == Search::Fast        ? sim::AntennaLoad::fixed(600, 0)
                                                                    : sim::AntennaLoad::fixed(200, 0);
  const double hz = w.freq;
  const uint32_t from = GetParam() == Search::Fine ? nearOptimum(load, hz) : kTuneSideBBit;
  // Halfway between where the search starts (bypass for the full searches) and the best the tuner can do.
  const double startSwr = sim::tunerSwr(GetParam() == Search::Fine ? from : kTuneBypassBit, load, hz);
  const double target = (startSwr + sim::bruteForceOptimum(load, hz).swr) / 2;
  w.swrEscAutoTune = static_cast<float>(target);
  start(GetParam(), from);
  TuningRig rig(w, model(load, hz));
  ASSERT_TRUE(rig.runToEnd());
  EXPECT_TRUE(log.contains("ESC AUTO TUNE TARGET FOUND!"));
  const double reached = sim::tunerSwr(w.tuneVal, load, hz);
  EXPECT_LT(reached, target);
  EXPECT_NEAR(w.tuneSwrEnd, reached, 1e-4);
  const TuneMemEntry e = storedHere();
  ASSERT_EQ(e.valid, 1);
  EXPECT_EQ(e.L, DecodeInduttanzaFromTuneval(w.tuneVal));
  EXPECT_EQ(e.C, DecodeCapacitaFromTuneval(w.tuneVal));
  EXPECT_EQ(rig.wordsSent().back(), w.tuneVal.load());  // the tuner is left on the result
}

TEST_P(EverySearch, AnSwrEqualToTheTargetDoesNotEndTheTune) {
  plat::LogCapture log;
  w.swrEscAutoTune = 1.5f;
  start(GetParam());
  TuningRig rig(w, [](uint32_t) { return 1.5; });
  ASSERT_TRUE(rig.runToEnd());
  EXPECT_FALSE(log.contains("TARGET FOUND"));
}

TEST_P(EverySearch, WaitingForTheCarrierTakesNoStep) {
  const sim::AntennaLoad load = sim::AntennaLoad::fixed(25, -50);
  w.autoTuneMaxCicli = 4;  // 100 steps
  start(GetParam(), nearOptimum(load, w.freq));
  TuningRig keyed(w, model(load, w.freq));
  ASSERT_TRUE(keyed.runToEnd());
  const uint32_t result = w.tuneVal;

  resetAutotune();
  forgetStoredTunes();
  start(GetParam(), nearOptimum(load, w.freq));
  TuningRig late(w, model(load, w.freq));
  late.carrier(false);
  for (int i = 0; i < 300; ++i) late.exchange();
  EXPECT_EQ(w.tunePhase, 1);
  late.carrier(true);
  ASSERT_TRUE(late.runToEnd());
  EXPECT_FALSE(ExistError(w, 12));
  EXPECT_EQ(w.tuneVal, result);
  // Once keyed, the same words as without the wait.
  std::vector<uint32_t> a = keyed.wordsSent(), b = late.wordsSent();
  a.erase(std::unique(a.begin(), a.end()), a.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
  ASSERT_GE(b.size(), a.size());
  EXPECT_EQ(std::vector<uint32_t>(b.end() - static_cast<long>(a.size()), b.end()), a);
  EXPECT_GT(late.steps(), keyed.steps() + 250);
}

TEST_P(EverySearch, SearchesStayWithinTheBanksAndReportWhatTheTunerMeasures) {
  struct Case {
    sim::AntennaLoad load;
    double hz;
  };
  const Case cases[] = {
      {sim::AntennaLoad::fixed(12.5, 0), 3.6e6},   {sim::AntennaLoad::fixed(200, 0), 7.1e6},
      {sim::AntennaLoad::fixed(25, -50), 14.2e6},  {sim::AntennaLoad::fixed(300, 300), 28.5e6},
      {sim::AntennaLoad::shortMonopole(10, 0.005, 10), 3.6e6}, {sim::AntennaLoad::fixed(1000, 0), 7.1e6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.load.describe() + " at " + std::to_string(c.hz));
    resetAutotune();
    w.freq = static_cast<uint32_t>(c.hz);
    start(GetParam(), GetParam() == Search::Fine ? nearOptimum(c.load, c.hz) : kTuneSideBBit);
    TuningRig rig(w, model(c.load, c.hz));
    ASSERT_TRUE(rig.runToEnd());
    const int top = GetParam() == Search::Fine ? 512 : 510;
    EXPECT_LE(rig.highestL(), top);
    EXPECT_LE(rig.highestC(), top);
    EXPECT_EQ(rig.wordsSent().back(), w.tuneVal.load());
    if (w.tuneSwrEnd < 100) {  // not a sample the micro flagged as high SWR
      EXPECT_NEAR(w.tuneSwrEnd, sim::tunerSwr(w.tuneVal, c.load, c.hz), 1e-3 * w.tuneSwrEnd);
    }
  }
}

TEST_P(EverySearch, InTheGenericWorkModeTheMeasuredForwardPowerIsTheCarrier) {
  const sim::AntennaLoad load = sim::AntennaLoad::fixed(25, -50);
  struct Case {
    int workMode;
    bool ends;  // with forward power and extTx never set
  };
  for (const Case& c : {Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(c.workMode);
    resetAutotune();
    forgetStoredTunes();
    w.modeWorkIdx = c.workMode;
    start(GetParam(), nearOptimum(load, w.freq));
    TuningRig rig(w, model(load, w.freq));
    rig.carrier(false);
    for (int i = 0; i < 50; ++i) rig.exchange();
    EXPECT_EQ(w.tunePhase, 1);
    EXPECT_EQ(cnttune, 0);  // no sample without a carrier
    rig.carrier(true);
    w.extTx = 0;  // no transceiver link reports it
    EXPECT_EQ(rig.runToEnd(3000), c.ends);
    if (c.ends) {
      EXPECT_LT(w.tuneSwrEnd, 2.0f);
    }
    w.tunePhase = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(Searches, EverySearch,
                         ::testing::Values(Search::Sweep, Search::StartPoints, Search::Fine, Search::Fast),
                         [](const auto& info) {
                           std::string n = nameOf(info.param);
                           n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
                           return n;
                         });

TEST_F(Autotune, StepLimitEndsOnTheBestSettingWithoutStoring) {
  struct Case {
    Search search;
    float target;
    int error;
  };
  for (const Case& c : {Case{Search::Sweep, 0, 12}, Case{Search::Sweep, 1.1f, 13}, Case{Search::StartPoints, 0, 12}}) {
    SCOPED_TRACE(nameOf(c.search));
    plat::LogCapture log;
    resetAutotune();
    DeleteErrore(w, 12);
    DeleteErrore(w, 13);
    w.autoTuneMaxCicli = 4;
    w.swrEscAutoTune = c.target;
    start(c.search);
    TuningRig rig(w, [](uint32_t) { return 2.0; });  // never better, never worse: the search walks on
    ASSERT_TRUE(rig.runToEnd());
    EXPECT_TRUE(log.contains("101 max cicli-> esco\n"));
    EXPECT_TRUE(ExistError(w, c.error));
    EXPECT_EQ(storedHere().valid, 0);
    EXPECT_EQ(w.tuneVal, miglioretuneParam.tuneVal);
    EXPECT_EQ(rig.wordsSent().back(), miglioretuneParam.tuneVal);  // the tuner is left on the best setting
    const std::vector<int>& sent = rig.commandsSent();
    EXPECT_EQ(std::vector<int>(sent.end() - 3, sent.end()), (std::vector<int>{14, 18, 16}));  // protection on
  }
}

TEST_F(Autotune, ResultWorseThanSixIsNotStored) {
  struct Case {
    Search search;
    double lowest;
    bool stored;
  };
  for (const Case& c : {Case{Search::Sweep, 6.0, true}, Case{Search::Sweep, 6.25, false},
                        Case{Search::StartPoints, 6.0, true}, Case{Search::StartPoints, 6.25, false}}) {
    SCOPED_TRACE(std::string(nameOf(c.search)) + " " + std::to_string(c.lowest));
    resetAutotune();
    DeleteErrore(w, 18);
    std::remove(station.host("/opt/set/atu_ant1_b1.txt").c_str());
    LoadTabAtu(w, 1, 0);
    start(c.search);
    // The sweep starts at L = 0, C = 0; the start-point search at the 14 MHz row's fifth point.
    const bool sweep = c.search == Search::Sweep;
    const BandRow& row = w.bandTab[static_cast<size_t>(SearchBandRow(w, w.freq))];
    TuningRig rig(w, bowl(c.lowest, sweep ? 0 : row.tuneparL[4], sweep ? 0 : row.tuneparC[4]),
                  5);  // 5 W: no high-SWR trip
    ASSERT_TRUE(rig.runToEnd());
    EXPECT_FLOAT_EQ(miglioretuneParam.swr, static_cast<float>(c.lowest));
    EXPECT_EQ(ExistError(w, 18), !c.stored);
    EXPECT_EQ(storedHere().valid, c.stored ? 1 : 0);
    EXPECT_EQ(tuneFile().empty(), !c.stored);
  }
}

// Start points of a band row for the side-choice cases: P(3) lies beyond the
// inductor bank, so each side has four samples (the last point measured twice).
class SideChoice : public Autotune {
 protected:
  void SetUp() override {
    Autotune::SetUp();
    BandRow& row = w.bandTab[static_cast<size_t>(SearchBandRow(w, w.freq))];
    const int ls[5] = {10, 20, 30, 600, 50}, cs[5] = {100, 200, 300, 400, 500};
    std::copy(ls, ls + 5, row.tuneparL);
    std::copy(cs, cs + 5, row.tuneparC);
  }
  void allFivePoints() { w.bandTab[static_cast<size_t>(SearchBandRow(w, w.freq))].tuneparL[3] = 40; }
  // SWR by side and start point; every other setting 2.0.
  std::function<double(uint32_t)> points(std::vector<double> b, std::vector<double> a) {
    return [b, a](uint32_t word) {
      const sim::RelaySetting s = sim::relaysOf(word);
      const std::vector<double>& side = s.network == sim::TunerNetwork::CapacitorOnAntennaSide ? b : a;
      for (size_t k = 0; k < side.size(); ++k)
        if (s.inductorSteps == 10 * static_cast<int>(k + 1) && s.capacitorSteps == 100 * static_cast<int>(k + 1))
          return side[k];
      return 2.0;
    };
  }
  // Runs the start-point search up to the end of its side choice.
  void chooseSide(const std::function<double(uint32_t)>& swr) {
    start(Search::StartPoints);
    TuningRig rig(w, swr);
    while (w.tunePhase == 1 && w.tuneState != 457) rig.exchange();
  }
};

TEST_F(SideChoice, EqualWinsTakeSideA) {
  // Pairs: B wins P0 and P1, A wins P2 (counted twice): two each.
  chooseSide(points({1.5, 1.6, 2.0}, {1.8, 1.9, 1.7}));
  EXPECT_EQ(w.tuneVal & kTuneNetworkMask, kTuneSideABit);
  EXPECT_EQ(w.tuneL, 30);  // A's lowest point
  EXPECT_EQ(w.tuneC, 300);
}

TEST_F(SideChoice, MoreWinsTakeSideBAndItsLowestPoint) {
  chooseSide(points({1.5, 1.4, 1.3}, {1.6, 1.5, 1.35}));
  EXPECT_EQ(w.tuneVal & kTuneNetworkMask, kTuneSideBBit);
  EXPECT_EQ(w.tuneL, 30);
  EXPECT_FLOAT_EQ(miglioretuneParam.swr, 1.3f);  // the chosen point as it measured
  EXPECT_EQ(miglioretuneParam.tuneVal, w.tuneVal.load());
}

TEST_F(SideChoice, TheBestRecordIsTheChosenPointNotTheLastMeasurement) {
  // B wins four pairs, its lowest is P0; the last measurement (A's P4) is lower still.
  allFivePoints();
  start(Search::StartPoints);
  TuningRig rig(w, points({1.5, 1.7, 1.8, 1.8, 1.8}, {1.6, 1.9, 1.9, 1.9, 1.1}));
  ASSERT_TRUE(rig.runToEnd());
  EXPECT_EQ(w.tuneVal & kTuneNetworkMask, kTuneSideBBit);
  EXPECT_EQ(w.tuneL, 10);
  EXPECT_FLOAT_EQ(w.tuneSwrEnd, 1.5f);
}

TEST_F(Autotune, FineTuneStoresItsOwnResultNotTheBestOfAnEarlierTune) {
  // A full tune at 7.1 MHz ends on SWR 1.05 (the bowl's lowest point, where the sweep starts).
  w.freq = 7100000;
  start(Search::Sweep);
  TuningRig first(w, bowl(1.05));
  ASSERT_TRUE(first.runToEnd());
  const uint32_t earlier = w.tuneVal;
  // At 14.2 MHz nothing around the tuner's setting is better than 1.5, the setting itself.
  w.freq = 14200000;
  const uint32_t here = kTuneSideBBit | inductorBits(100) | capacitorBits(200);
  start(Search::Fine, here);
  TuningRig fine(w, bowl(1.5, 100, 200));
  ASSERT_TRUE(fine.runToEnd());
  EXPECT_NE(w.tuneVal, earlier);
  EXPECT_EQ(w.tuneVal, here);
  EXPECT_FLOAT_EQ(w.tuneSwrEnd, 1.5f);
  const TuneMemEntry e = storedHere();
  ASSERT_EQ(e.valid, 1);
  EXPECT_EQ(e.L, 100);
  EXPECT_EQ(e.C, 200);
}

// The fast search on loads it is not told of, against the best setting of
// every tuner (the nominal one and one whose parts, strays, losses and
// measurement differ from what the search assumes).
TEST_F(Autotune, FastSearchEndsNearTheOptimumOfTunersItIsNotToldOf) {
  struct Case {
    sim::AntennaLoad load;
    double hz;
    bool everyTuner;  // false: the nominal tuner only
  };
  const Case cases[] = {
      {sim::AntennaLoad::fixed(12.5, 0), 3.6e6, true},
      {sim::AntennaLoad::fixed(200, 0), 7.1e6, true},
      {sim::AntennaLoad::fixed(25, -50), 14.2e6, true},
      {sim::AntennaLoad::fixed(300, 300), 28.5e6, true},
      {sim::AntennaLoad::fixed(600, 0), 21.2e6, true},
      {sim::AntennaLoad::fixed(40, -300), 1.9e6, true},
      {sim::AntennaLoad::fixed(900, -600), 50.2e6, true},
      // So low a resistance at 10 m that the relays' leads, which the search
      // is not told of, move the match: the fit learns them.
      {sim::AntennaLoad::fixed(5, 0), 28.5e6, true},
      // A match so sharp that with spread parts the walk settles beside it.
      {sim::AntennaLoad::shortMonopole(10, 0.005, 10), 3.6e6, false},
      // Beyond the scale at every probe (a large reactance on a small
      // resistance): only the candidates on the rim of the chart find it.
      {sim::AntennaLoad::fixed(60.7, 714.2), 5.559e6, false},
  };
  for (const char* variant : {"nominal", "worst"}) {
    const sim::TunerDesign design = sim::tunerVariant(variant, 7);
    for (const Case& c : cases) {
      if (!c.everyTuner && std::string(variant) != "nominal") continue;
      SCOPED_TRACE(std::string(variant) + " " + c.load.describe() + " at " + std::to_string(c.hz));
      resetAutotune();
      forgetStoredTunes();
      w.freq = static_cast<uint32_t>(c.hz);
      start(Search::Fast);
      std::mt19937 noise(1);
      TuningRig rig(w, [&](uint32_t word) {
        return sim::meteredSwr(sim::tunerSwr(word, c.load, c.hz, design), 10, design, noise);
      });
      ASSERT_TRUE(rig.runToEnd());
      const double optimum = sim::bruteForceOptimum(c.load, c.hz, design).swr;
      const double reached = sim::tunerSwr(w.tuneVal, c.load, c.hz, design);
      EXPECT_LE(reached, optimum + 0.1) << "optimum " << optimum;
      EXPECT_LE(rig.steps(), 100);
      EXPECT_EQ(storedHere().valid, 1);
    }
  }
}

// On a tuner whose strays and relay leads spoil a load that needs no match,
// every setting of the network is worse than the antenna alone: the search
// ends with the tuner bypassed, and stores that (the memory gives a stored
// bypass back as side B, L 0, C 0).
TEST_F(Autotune, FastSearchEndsBypassedWhenNothingBeatsTheAntennaAlone) {
  const sim::TunerDesign design = sim::tunerVariant("worst", 5);
  const sim::AntennaLoad load = sim::AntennaLoad::fixed(50, 0);
  w.freq = 28500000;
  const double bypass = sim::swrOf(load.at(w.freq));
  ASSERT_GT(sim::bruteForceOptimum(load, w.freq, design).swr, bypass + 0.01);
  start(Search::Fast);
  std::mt19937 noise(1);
  TuningRig rig(w, [&](uint32_t word) {
    return sim::meteredSwr(sim::tunerSwr(word, load, w.freq, design), 10, design, noise);
  });
  ASSERT_TRUE(rig.runToEnd());
  EXPECT_NE(w.tuneVal & kTuneBypassBit, 0u);
  EXPECT_LE(sim::tunerSwr(w.tuneVal, load, w.freq, design), bypass + 1e-9);
  const TuneMemEntry e = w.atuMem[0][AtuIdxSearch(w.freq, nullptr, nullptr, nullptr, nullptr)];
  ASSERT_EQ(e.valid, 1);
  EXPECT_EQ(e.mode, kTuneModeBypass);
}

TEST_F(Autotune, FastSearchTakesAGoodStoredSettingAtOnce) {
  const sim::AntennaLoad load = sim::AntennaLoad::fixed(300, 300);
  start(Search::Fast);
  TuningRig first(w, model(load, w.freq));
  ASSERT_TRUE(first.runToEnd());
  const uint32_t result = w.tuneVal;
  ASSERT_LT(sim::tunerSwr(result, load, w.freq), 1.2);

  resetAutotune();
  start(Search::Fast, kTuneSideBBit);
  TuningRig again(w, model(load, w.freq));
  ASSERT_TRUE(again.runToEnd());
  EXPECT_LE(again.steps(), 3);
  EXPECT_EQ(w.tuneVal, result);
  EXPECT_EQ(again.wordsSent().front(), result);  // the stored setting is the first one measured
}

TEST_F(Autotune, FastSearchThatKeepsImprovingEndsAtTheStepLimit) {
  plat::LogCapture log;
  w.autoTuneMaxCicli = 4;  // 100 steps
  start(Search::Fast);
  int calls = 0;
  // Every new reading a little better than the one before: the walk never settles.
  TuningRig rig(w, [&calls](uint32_t) { return 5.0 - 0.01 * calls++; });
  ASSERT_TRUE(rig.runToEnd());
  EXPECT_TRUE(log.contains("101 max cicli-> esco\n"));
  EXPECT_TRUE(ExistError(w, 12));
  EXPECT_EQ(storedHere().valid, 0);
  EXPECT_EQ(w.tuneVal, miglioretuneParam.tuneVal);
}

// The moves of L and C each state of a search makes, in order, with runs of
// equal moves folded: "+4L x127" is 127 steps that each raised L by 4.
std::map<int, std::string> movesByState(Works& w, TuningRig& rig) {
  std::map<int, std::vector<std::pair<int, int>>> moves;
  while (w.tunePhase != 0) {
    const int state = w.tuneState, l = w.tuneL, c = w.tuneC;
    rig.exchange();
    if (w.tuneL != l || w.tuneC != c) moves[state].push_back({w.tuneL - l, w.tuneC - c});
  }
  std::map<int, std::string> text;
  for (const auto& [state, list] : moves) {
    std::string t;
    for (size_t i = 0; i < list.size();) {
      size_t j = i;
      while (j < list.size() && list[j] == list[i]) ++j;
      const auto [dl, dc] = list[i];
      char buf[48];
      if (dl && dc)
        std::snprintf(buf, sizeof buf, "%+dL%+dC x%zu", dl, dc, j - i);
      else
        std::snprintf(buf, sizeof buf, "%+d%c x%zu", dl ? dl : dc, dl ? 'L' : 'C', j - i);
      if (!t.empty()) t.push_back(' ');
      t.append(buf);
      i = j;
    }
    text[state] = t;
  }
  return text;
}

TEST_F(Autotune, SweepStridesFinePassLimitsAndTolerance) {
  struct Case {
    const char* surface;
    double perStep;  // every sample this much worse than the one before
    std::map<int, std::string> moves;
  };
  // Within the tolerance of 0.1 every sample counts as better: the coarse
  // passes climb by 4 (L), 8 (C on B), 8 (C on A) to the bank's end, the fine
  // passes take their limit + 1 single steps (7, 15, 15, 5), the last pass
  // climbs L by 2 from the best setting (the first sample, L 0 C 0).
  const std::map<int, std::string> whole = {
      {3, "+4L x127 -1L x1"}, {4, "-1L x8 +8C x1"},    {5, "+8C x62 -1C x1"},
      {6, "-1C x16 -487C x1"}, {7, "+8C x1"},           {8, "+8C x62 -1C x1"},
      {9, "-1C x16 -497L-487C x1"}, {10, "+2L x254 -1L x1"}, {11, "-1L x6 -503L x1"}};
  const Case cases[] = {
      {"flat", 0.0, whole},
      {"0.09 worse", 0.09, whole},
      // Beyond the tolerance every pass ends at its first sample.
      {"0.11 worse", 0.11,
       {{3, "+4L x1 -1L x1"}, {4, "+8C x1"}, {5, "-1C x1"}, {6, "-7C x1"}, {7, "+8C x1"}, {8, "-1C x1"},
        {9, "-3L-7C x1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.surface);
    resetAutotune();
    start(Search::Sweep);
    int n = 0;
    TuningRig rig(w, [&](uint32_t) { return 1.5 + c.perStep * n++; }, 5);
    EXPECT_EQ(movesByState(w, rig), c.moves);
  }
}

// The simulated station's band table has start points of its own tuner: on
// every band, a typical antenna reads below SWR 3 at one of the five points,
// on one side or the other (five points cannot match them all).
TEST_F(Autotune, TheSimulatedStationsStartPointsLieNearTypicalMatches) {
  const std::pair<double, double> antennas[] = {{25, 0}, {100, 0}, {200, 0}, {50, -50}, {50, 50}, {100, -100}};
  int bands = 0;
  for (int row = 0; row + 1 < w.bandRows; ++row) {
    const BandRow& band = w.bandTab[static_cast<size_t>(row)];
    const double hz = (static_cast<double>(band.fStart) + band.fStop) / 2;
    ++bands;
    for (const auto& [r, x] : antennas) {
      const sim::AntennaLoad load = sim::AntennaLoad::fixed(r, x);
      double nearest = 1e9;
      for (int k = 0; k < 5; ++k)
        for (sim::TunerNetwork side : {sim::TunerNetwork::CapacitorOnAntennaSide,
                                       sim::TunerNetwork::CapacitorOnTransmitterSide})
          nearest = std::min(nearest, sim::tunerSwr(sim::relayWordOf({band.tuneparL[k], band.tuneparC[k], side}),
                                                   load, hz));
      EXPECT_LT(nearest, 3.0) << r << (x < 0 ? "" : "+") << x << "j ohm at " << hz / 1e6 << " MHz";
    }
  }
  EXPECT_EQ(bands, 11);
}

TEST_F(Autotune, StartPointSearchWithoutABandRowEndsAtOnce) {
  plat::LogCapture log;
  w.freq = 60000000;  // above the last row
  start(Search::StartPoints);
  TuningRig rig(w, [](uint32_t) { return 1.0; });
  ASSERT_TRUE(rig.runToEnd(20));
  EXPECT_EQ(rig.steps(), 1);
  EXPECT_TRUE(log.contains("no band row for 60000000 Hz", plat::LogLevel::Err));
  EXPECT_EQ(storedHere().valid, 0);
}

TEST_F(Autotune, StartQueuesTheTuneCommandsAndDrainsThem) {
  w.stStatus1 = 0x01;
  w.anValue = 1;
  w.thrPwin = 100;
  start(Search::Sweep);
  EXPECT_EQ(w.cmdRingDrain, 1);
  EXPECT_EQ(w.thrPwin, 4095);
  EXPECT_EQ(w.anValue, 0);
  EXPECT_EQ(drainCommandRing(w), (std::vector<int>{18, 15, 22, 13, 17, 21}));

  // Not while one runs, nor with the tuner bypassed.
  resetAutotune();
  w.tunePhase = 0;
  w.tuneBypass = 1;
  StartAutotune(w);
  EXPECT_EQ(w.tunePhase, 0);
  EXPECT_TRUE(cmdRingEmpty(w));
}

// Operation as the amplifier reports it and as the station last asked for it:
// an "AN1;" whose status has not come back yet still counts.
TEST_F(Autotune, StartTakesTheAmplifierOutOfOperationWhenReportedOrAsked) {
  struct Case {
    uint8_t status1;
    int an;
    bool leaves;
  };
  for (const Case& c : {Case{0x01, 1, true}, Case{0x00, 1, true}, Case{0x01, 0, true}, Case{0x00, 0, false}}) {
    resetAutotune();
    drainCommandRing(w);
    w.tunePhase = 0;
    w.tuneBypass = 0;
    w.stStatus1 = c.status1;
    w.anValue = c.an;
    StartAutotune(w);
    const std::vector<int> sent = drainCommandRing(w);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 21), c.leaves ? 1 : 0) << int(c.status1) << " " << c.an;
    EXPECT_EQ(w.anValue, 0);
  }
}

TEST_F(Autotune, TuneKeyStartsAndAborts) {
  struct Case {
    uint8_t enabled, mode;
    bool starts;
  };
  for (const Case& c : {Case{0, 0x01, true}, Case{0, 0x00, false}, Case{0, 0x09, false}, Case{0xFF, 0x01, false}}) {
    w.tunePhase = 0;
    w.tuneBypass = 0;
    w.tuneEnabled = c.enabled;
    w.autoTuneMode = c.mode;
    GoTune(w);
    EXPECT_EQ(w.tunePhase, c.starts ? 1 : 0) << int(c.enabled) << " " << int(c.mode);
  }
  w.tuneEnabled = 0;
  // The key again while the tune runs aborts it without storing.
  plat::LogCapture log;
  w.modeWorkIdx = 1;
  w.tunePhase = 0;
  w.autoTuneMode = 0x41;
  GoTune(w);
  EXPECT_EQ(w.autoTuneMode, 0x11);
  TuningRig rig(w, bowl(1.1));
  for (int i = 0; i < 10; ++i) rig.exchange();
  GoTune(w);
  EXPECT_EQ(w.tunePhase, 0);
  EXPECT_TRUE(log.contains("esc tune TUNEMENU\n"));
  EXPECT_EQ(storedHere().valid, 0);
  EXPECT_EQ(w.autoTuneMode & 0x04, 0x04);
  EXPECT_EQ(w.bandIdx, -1);
}

TEST_F(Autotune, FlaggedHighSwrCountsAsOneHundredAndClearsTheProtections) {
  start(Search::Sweep);
  TuningRig rig(w, [](uint32_t) { return 20.0; }, 60);  // 60 W at SWR 20: the micro trips
  while (w.tunePhase == 1 && rig.steps() < 4) rig.exchange();  // up to the first sample
  EXPECT_FLOAT_EQ(tuneParam.swr, 100.0f);
  EXPECT_EQ(w.tunePhase, 2);
  rig.exchange();
  EXPECT_EQ(rig.commandsSent().back(), 13);
  EXPECT_EQ(w.tunePhase, 1);
}

}  // namespace
}  // namespace varno::test
