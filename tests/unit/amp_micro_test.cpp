// The simulated amplifier micro as a witness of the link: its own frame check
// against the protocol's check values, and its strictness about the frames
// it takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "sim/amp_micro.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

TEST(AmpMicro, FrameCheckGivesTheProtocolsValues) {
  struct Case {
    const char* text;
    uint8_t crc;
  } const cases[] = {{"123456789", 0xA1}, {"ST;", 0x4D}, {"FM;", 0x6C}, {"VSM;", 0xC2}, {"", 0x00}};
  for (const Case& c : cases) EXPECT_EQ(sim::linkCrc8(c.text), c.crc) << c.text;
}

// The station's side of the micro's port.
class AmpMicroPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(amp.ok());
    fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
  }
  // Sends a frame as given and returns the reply frame ("" when none came).
  std::string exchange(const std::string& frame) {
    EXPECT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    std::string reply;
    const uint64_t end = plat::nowMs() + 5000;
    while (plat::nowMs() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char c;
      if (read(fd, &c, 1) != 1) break;
      reply += c;
      if (c == ';') break;
    }
    return reply;
  }
  // A frame signed as the station signs it: two lower-case digits.
  static std::string signed_(const std::string& text) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", sim::linkCrc8(text));
    return digits + text;
  }

  TempDir dir;
  std::string device = dir.path() + "/ttyAMA0";
  sim::AmpMicro amp{device};
  int fd = -1;
};

TEST_F(AmpMicroPort, TakesOnlyWholeCommandsSignedInLowerCase) {
  struct Case {
    std::string frame;
    std::string reply;  // text after the reply's two CRC digits
  } const cases[] = {
      {"c2VSM;", "VSM1.02.03;"},               // signed as the protocol says
      {"C2VSM;", "VS?;"},                      // upper-case digits: refused
      {"c3VSM;", "VS?;"},                      // wrong check
      {signed_("SA3;"), "SA3;"},               // one-digit field
      {signed_("SA12;"), "SA?;"},              // a digit too many
      {signed_("FA00014070000;"), "FA00014070000;"},
      {signed_("FA14070000;"), "FA?;"},         // eight digits instead of eleven
      {signed_("PS0001100000000000;"), "PS0001100000000000;"},
      {signed_("PS123456-00509000100;"), "PS?;"},
      {signed_("GS0200000000;"), "GS0200000000;"},
      {signed_("GSab;"), "GS?;"},
      {signed_("MT10000ABCD;"), "MT10000ABCD;"},
      {signed_("MT10000abcd;"), "MT?;"},       // the tune word in upper case
      {signed_("AT12;"), "AT?;"},
      {signed_("QQ;"), "QQ?;"},                // no such command
  };
  for (const Case& c : cases) {
    const std::string reply = exchange(c.frame);
    ASSERT_GE(reply.size(), 2u) << c.frame;
    EXPECT_EQ(reply.substr(2), c.reply) << c.frame;
    // The micro signs its replies in upper-case digits.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sim::linkCrc8(reply.substr(2)));
    EXPECT_EQ(reply.substr(0, 2), digits) << c.frame;
  }
  EXPECT_EQ(exchange("4dST;").substr(2, 2), "ST");
}

// The transceiver's carrier keys the power amplifier only while it operates
// (AN not 0) and is in line; otherwise it reaches the tuner at its own power
// and the status reports receive, which is what lets a tune, started with AN
// turned off, see the transceiver's transmit bit.
TEST_F(AmpMicroPort, TheCarrierKeysTheAmplifierOnlyWhileItOperatesInLine) {
  struct Case {
    const char* an;
    const char* bypass;
    double driveW;
    bool keyed;
    int forwardCount;  // 0: none; else the count of the output: 1 the drive's own, 10 amplified
  } const cases[] = {
      {"AN1;", "AB0;", 5, true, 10},  {"AN0;", "AB0;", 5, false, 1}, {"AN1;", "AB1;", 5, false, 1},
      {"AN2;", "AB0;", 5, true, 10},  {"AN1;", "AB0;", 0, false, 0},
  };
  auto status = [&] { return exchange(signed_("ST;")).substr(2); };
  auto forward = [](const std::string& st) { return std::stoi(st.substr(8, 4)); };
  amp.setDrive(5);
  exchange(signed_("AN0;"));
  const int ownPower = forward(status());
  exchange(signed_("AN1;"));
  exchange(signed_("AB0;"));
  const int amplified = forward(status());
  ASSERT_GT(amplified, ownPower);
  ASSERT_GT(ownPower, 0);
  for (const Case& c : cases) {
    exchange(signed_(c.an));
    exchange(signed_(c.bypass));
    amp.setDrive(c.driveW);
    const std::string st = status();
    const std::string what = std::string(c.an) + c.bypass + " drive " + std::to_string(c.driveW);
    EXPECT_EQ(std::stoi(st.substr(3, 1), nullptr, 16) & 1, c.keyed ? 1 : 0) << what;
    EXPECT_EQ(forward(st), c.forwardCount == 0 ? 0 : c.forwardCount == 1 ? ownPower : amplified) << what;
    EXPECT_EQ(std::stoi(st.substr(2, 1), nullptr, 16) & 1, c.an[2] != '0' ? 1 : 0) << what << ": the AN state";
  }
}

}  // namespace
}  // namespace varno::test
