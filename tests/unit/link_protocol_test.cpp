// The link's CRC, hex digits, next-command choice and retry logic, without a port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/command_ring.h"
#include "link/linear.h"
#include "station/works.h"

namespace varno::test {
namespace {

uint8_t crcOf(const std::string& s) {
  return Sys_Crc8Calculation(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(LinkProtocol, Crc8Maxim) {
  struct Case {
    const char* text;
    uint8_t crc;
  } const cases[] = {{"123456789", 0xA1}, {"ST;", 0x4D}, {"", 0x00}, {"FM;", 0x6C}, {"VSM;", 0xC2}};
  for (const Case& c : cases) EXPECT_EQ(crcOf(c.text), c.crc) << c.text;
}

TEST(LinkProtocol, HexDigitValues) {
  struct Case {
    char c;
    int value;
  } const cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
                     {'G', -1}, {'g', -1}, {';', -1}, {' ', -1}, {'\0', -1}};
  for (const Case& c : cases) EXPECT_EQ(charToInt(c.c), c.value) << int(c.c);
}

TEST(LinkProtocol, NextCommandWithoutDrainIsTheDefault) {
  Works w;
  IncPNTIn_CMDLinear(21, w);
  w.retryCount = 2;
  NextCmdPriority(w, kLinkStatusPoll);
  EXPECT_EQ(linearProcessStatus, kLinkStatusPoll);
  EXPECT_EQ(w.retryCount, 0);
  EXPECT_FALSE(cmdRingEmpty(w));  // left for the next status reply
}

TEST(LinkProtocol, DrainTakesQueuedCommandsThenEndsTheReset) {
  Works w;
  w.cmdRingDrain = 1;
  w.errResetPhase = 1;
  IncPNTIn_CMDLinear(13, w);
  IncPNTIn_CMDLinear(17, w);
  NextCmdPriority(w, kLinkStatusPoll);
  EXPECT_EQ(linearProcessStatus, 13);
  EXPECT_EQ(w.cmdRing[0], 0);  // a consumed slot is cleared
  NextCmdPriority(w, kLinkStatusPoll);
  EXPECT_EQ(linearProcessStatus, 17);
  EXPECT_EQ(w.errResetPhase, 1);
  NextCmdPriority(w, kLinkStatusPoll);
  EXPECT_EQ(linearProcessStatus, kLinkStatusPoll);
  EXPECT_EQ(w.cmdRingDrain, 0);
  EXPECT_EQ(w.errResetPhase, 2);
}

TEST(LinkProtocol, QueuedNumbersThatAreNotCommandsAreDropped) {
  Works w;
  w.cmdRingDrain = 1;
  // 2 and 3 would wait for or decode a reply that was never asked for; 25 and 99 send nothing.
  for (int bogus : {2, 3, 25, 31, 99, -1}) {
    IncPNTIn_CMDLinear(bogus, w);
    NextCmdPriority(w, kLinkStatusPoll);
    EXPECT_EQ(linearProcessStatus, kLinkStatusPoll) << bogus;
  }
}

TEST(LinkProtocol, RetriesThreeTimesThenGivesUpWithErrorFour) {
  Works w;
  std::strcpy(w.errTab[4].line2, "warn ");
  LastCmdSent(w, 'A', 'N', 21);
  for (int retry = 1; retry <= 3; ++retry) {
    GestRetrayCMD(w);
    EXPECT_EQ(linearProcessStatus, 21) << "retry " << retry;
    EXPECT_EQ(w.retryCount, retry);
  }
  GestRetrayCMD(w);
  EXPECT_EQ(linearProcessStatus, kLinkStatusPoll);
  EXPECT_EQ(w.retryCount, 0);
  EXPECT_EQ(w.retryTotal, 4);
  EXPECT_EQ(w.linkRestarts, 1);
  EXPECT_STREQ(w.errTab[4].line2, "Err AN");
  EXPECT_EQ(w.commErrHoldoff, 2000);

  // While the hold-off runs, a second give-up does not raise the error again.
  w.commErrHoldoff = 700;
  for (int i = 0; i < 4; ++i) GestRetrayCMD(w);
  EXPECT_EQ(w.linkRestarts, 2);
  EXPECT_EQ(w.commErrHoldoff, 700);
}

}  // namespace
}  // namespace varno::test
