// The tune value: bit layout, decoders, modes, the manual steps of the tuner
// screen and the semaphore.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "link/command_ring.h"
#include "platform/log.h"
#include "station/works.h"
#include "tests/support/test_support.h"
#include "tuner/tune_value.h"

namespace varno::test {
namespace {

// Each power of two of C or L sets one word bit, and the bit positions are not in order. The
// decoders give back only value % 512, so the bit for 512, though written, decodes as 0.
TEST(TuneValue, EachBankBitDrivesItsOwnWordBit) {
  struct Case {
    int value;
    uint32_t cWord, lWord;
  };
  const Case cases[] = {
      {1, 1u << 15, 1u << 1},   {2, 1u << 2, 1u << 3},    {4, 1u << 4, 1u << 5},    {8, 1u << 6, 1u << 7},
      {16, 1u << 14, 1u << 13}, {32, 1u << 12, 1u << 11}, {64, 1u << 10, 1u << 9},  {128, 1u << 8, 1u << 19},
      {256, 1u << 20, 1u << 21}, {512, 1u << 22, 1u << 17},
  };
  for (const Case& c : cases) {
    // A fresh Works starts with a word of 0, so after the call the word holds only the bit this
    // case sets.
    Works w;
    SetC(w, c.value);
    EXPECT_EQ(w.tuneVal, c.cWord) << "C " << c.value;
    EXPECT_EQ(DecodeCapacitaFromTuneval(w.tuneVal), c.value % 512) << "C " << c.value;
    w.tuneVal = 0;
    SetI(w, c.value);
    EXPECT_EQ(w.tuneVal, c.lWord) << "L " << c.value;
    EXPECT_EQ(DecodeInduttanzaFromTuneval(w.tuneVal), c.value % 512) << "L " << c.value;
  }
}

TEST(TuneValue, BankFieldsAreIndependentAndCoverTheWholeWordBelowBit24) {
  Works w;
  SetMode(w, kTuneModeSideA);
  SetC(w, 511);
  SetI(w, 1023);
  // C, L and the network bits fit in bits 1 to 23, and this mask checks the rest stay clear.
  // SetC(0) then clears only the C bits.
  EXPECT_EQ(w.tuneVal & 0xFF000001u, 0u);  // bits 0 and 24-31 stay unused
  SetC(w, 0);
  EXPECT_EQ(DecodeInduttanzaFromTuneval(w.tuneVal), 511);
  EXPECT_EQ(DecodeCapacitaFromTuneval(w.tuneVal), 0);
  EXPECT_EQ(DecodeModoFromTuneval(w.tuneVal), kTuneModeSideA);
  EXPECT_EQ(w.tuneC, 0);  // SetC leaves tuneC to its caller
}

// Modes 0 and 3 both set the bypass bit and tuneBypass, mode 1 sets side B and mode 2 sets side A.
// The network bits are replaced while the others, here 0x12, are kept.
TEST(TuneValue, ModesAndTheirNetworkBits) {
  struct Case {
    uint8_t mode;
    uint32_t bits;
    uint8_t bypass;
  };
  for (const Case& c : {Case{0, kTuneBypassBit, 1}, Case{1, kTuneSideBBit, 0}, Case{2, kTuneSideABit, 0},
                        Case{3, kTuneBypassBit, 1}}) {
    Works w;
    w.tuneVal = kTuneNetworkMask | 0x12;
    SetMode(w, c.mode);
    EXPECT_EQ(w.tuneVal, c.bits | 0x12) << int(c.mode);
    EXPECT_EQ(w.tuneBypass, c.bypass) << int(c.mode);
    EXPECT_EQ(w.tuneMode, c.mode);
  }
  Works w;
  w.tuneVal = kTuneSideBBit;
  // An unknown mode is stored in tuneMode but leaves the word untouched.
  SetMode(w, 7);  // only stored
  EXPECT_EQ(w.tuneMode, 7);
  EXPECT_EQ(w.tuneVal, kTuneSideBBit);
}

TEST(TuneValue, DecodedModeOfEveryNetworkCombination) {
  plat::LogCapture log;
  struct Case {
    uint32_t bits;
    uint8_t mode;
  };
  for (const Case& c : {Case{0, 0}, Case{kTuneSideBBit, 1}, Case{kTuneSideABit, 2}, Case{kTuneBypassBit, 3},
                        Case{kTuneSideABit | kTuneSideBBit, 0}, Case{kTuneBypassBit | kTuneSideBBit, 0}})
    EXPECT_EQ(DecodeModoFromTuneval(c.bits | 0x7FFE), c.mode) << std::hex << c.bits;
  EXPECT_TRUE(log.contains("DecodeModoFromTuneval -> tune: 0x840000 \n"));
}

// Both side bits at once are rewritten as the bypass bit, and C and L are still decoded from the
// word.
TEST(TuneValue, BothSidesReadAsBypass) {
  Works w;
  w.tuneVal = kTuneSideABit | kTuneSideBBit | capacitorBits(40) | inductorBits(7);
  ReadTnePar(w);
  EXPECT_EQ(w.tuneMode, kTuneModeBypass);
  EXPECT_EQ(w.tuneBypass, 1);
  EXPECT_EQ(w.tuneVal & kTuneNetworkMask, kTuneBypassBit);
  EXPECT_EQ(w.tuneC, 40);
  EXPECT_EQ(w.tuneL, 7);
}

// From a fresh mode 0 the key cycles 1, 2, 3, 1, 2 and queues 11 once per press. While a tune
// runs, it returns false and changes and queues nothing, and the semaphore is left free.
TEST(TuneValue, ModeKeyCyclesThroughOneTwoThreeNeverZero) {
  Works w;
  const uint8_t expected[] = {1, 2, 3, 1, 2};
  for (uint8_t mode : expected) {
    EXPECT_TRUE(TunerModeKey(w));
    EXPECT_EQ(w.tuneMode, mode);
  }
  EXPECT_EQ(drainCommandRing(w), std::vector<int>(5, 11));
  w.tunePhase = 1;  // a tune runs: the key does nothing
  EXPECT_FALSE(TunerModeKey(w));
  EXPECT_EQ(w.tuneMode, 2);
  EXPECT_TRUE(drainCommandRing(w).empty());
  EXPECT_EQ(w.tuneValSem, 0);
}

// A step past 0 or 511 is refused for both banks: it returns false and queues nothing. An accepted
// step updates the field and the word together and queues a single 11.
TEST(TuneValue, ManualStepsStopAtTheBankEnds) {
  struct Case {
    bool capacitor;
    int from, delta;
    bool sent;
    int to;
  };
  const Case cases[] = {
      {true, 511, +1, false, 511}, {true, 510, +1, true, 511}, {true, 0, -1, false, 0}, {true, 1, -1, true, 0},
      {false, 0, -1, false, 0},    {false, 511, +1, false, 511}, {false, 5, +1, true, 6},
  };
  for (const Case& c : cases) {
    Works w;
    (c.capacitor ? w.tuneC : w.tuneL) = c.from;
    (c.capacitor ? SetC : SetI)(w, c.from);
    const bool sent = c.capacitor ? TunerStepC(w, c.delta) : TunerStepL(w, c.delta);
    EXPECT_EQ(sent, c.sent) << c.capacitor << " " << c.from;
    EXPECT_EQ(c.capacitor ? w.tuneC.load() : w.tuneL.load(), c.to);
    const uint32_t word = w.tuneVal;
    EXPECT_EQ(c.capacitor ? DecodeCapacitaFromTuneval(word) : DecodeInduttanzaFromTuneval(word), c.to);
    EXPECT_EQ(drainCommandRing(w), c.sent ? std::vector<int>{11} : std::vector<int>{});
    EXPECT_EQ(w.tuneValSem, 0);
  }
}

// Two threads take the semaphore 2000 times each. Without mutual exclusion, the unsynchronized
// counters could show more than one holder inside or lose rounds from the total of 4000.
TEST(TuneValue, SemaphoreAdmitsOneHolderAtATime) {
  Works w;
  int inside = 0, most = 0, rounds = 0;
  auto worker = [&] {
    for (int i = 0; i < 2000; ++i) {
      WaitSemaforoTuneval(w);
      most = std::max(most, ++inside);
      ++rounds;
      --inside;
      StopSemaforoTuneval(w);
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(rounds, 4000);
}

}  // namespace
}  // namespace varno::test
