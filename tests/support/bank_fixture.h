#pragma once
// A station record on simulated hardware for the bank and key tests: the
// commands it queued can be taken out, and the frequency-source workers that
// a work-mode change starts are stopped and joined at the end.
#include <gtest/gtest.h>

#include <vector>

#include "link/command_ring.h"
#include "station/workers.h"
#include "station/works.h"
#include "tests/support/test_support.h"

namespace varno::test {

class BankStation : public ::testing::Test {
 protected:
  void SetUp() override { cmdRingClear(w); }
  void TearDown() override {
    w.running = 0;
    thrSer.join();
    thrCatSer.join();
  }
  // The commands queued since the last call, oldest first.
  std::vector<int> queued() {
    std::vector<int> cmds;
    while (!cmdRingEmpty(w)) cmds.push_back(cmdRingPop(w));
    return cmds;
  }

  SimStation station;
  Works& w = station.works();
};

}  // namespace varno::test
