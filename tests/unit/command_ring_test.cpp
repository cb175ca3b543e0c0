// The amplifier command ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "link/command_ring.h"
#include "platform/log.h"
#include "station/works.h"

namespace varno {
namespace {

std::vector<int> drain(Works& w) {
  std::vector<int> out;
  while (!cmdRingEmpty(w)) out.push_back(cmdRingPop(w));
  return out;
}

TEST(CommandRing, KeepsOrderAndWraps) {
  Works w;
  for (int round = 0; round < 3; ++round) {  // crosses the end of the ring
    for (int i = 1; i <= 17; ++i) EXPECT_EQ(IncPNTIn_CMDLinear(i, w), i);
    std::vector<int> got = drain(w);
    ASSERT_EQ(got.size(), 17u);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i + 1);
  }
  for (const auto& slot : w.cmdRing) EXPECT_EQ(slot, 0);  // consumed slots are cleared
}

// Ordinary commands fill 26 slots; the last 3 of the 29 are kept for
// protection commands. A command without room is dropped, its caller told
// (-1) and one line logged per full spell.
TEST(CommandRing, AFullRingDropsTheNewCommandTellsItsCallerAndKeepsRoomForProtections) {
  Works w;
  plat::LogCapture log;
  IncPNTIn_CMDLinear(1, w);  // the full spell starts away from slot 0
  cmdRingPop(w);
  for (int i = 1; i <= 26; ++i) EXPECT_EQ(IncPNTIn_CMDLinear(i, w), i);
  EXPECT_EQ(IncPNTIn_CMDLinear(30, w), -1);
  EXPECT_EQ(IncPNTIn_CMDLinear(31, w), -1);
  for (int i = 27; i <= 29; ++i) EXPECT_EQ(queueProtectionCommand(i, w), i);
  EXPECT_EQ(queueProtectionCommand(32, w), -1);
  std::vector<int> expected(29);
  for (int i = 0; i < 29; ++i) expected[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(drain(w), expected);
  EXPECT_TRUE(log.contains("link: command ring full, command 30 dropped", plat::LogLevel::Err));
  EXPECT_FALSE(log.contains("command 31 dropped", plat::LogLevel::Err));  // one line per full spell
  IncPNTIn_CMDLinear(33, w);  // room again
  EXPECT_EQ(drain(w), std::vector<int>{33});
}

TEST(CommandRing, ConcurrentProducersLoseNothing) {
  for (int round = 0; round < 200; ++round) {
    Works w;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
      producers.emplace_back([&w, t] {
        for (int i = 0; i < 6; ++i) IncPNTIn_CMDLinear(t * 10 + i + 1, w);
      });
    for (auto& p : producers) p.join();
    std::vector<int> got = drain(w);
    ASSERT_EQ(got.size(), 24u);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
  }
}

}  // namespace
}  // namespace varno
