#pragma once
// A station record and its files with no simulated device running, so that no
// thread besides the test's own starts or ends: what a test that takes every
// descriptor (NoFreeDescriptors) needs.
#include <gtest/gtest.h>

#include "link/command_ring.h"
#include "station/works.h"
#include "tests/support/test_support.h"

namespace varno::test {

class StationFilesAlone : public ::testing::Test {
 protected:
  void SetUp() override { cmdRingClear(w); }
  SimStation station{withoutDevices()};
  Works& w = station.works();
};

}  // namespace varno::test
