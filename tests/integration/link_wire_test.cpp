// The amplifier link over a real pseudo-terminal: the station's Linear worker
// against the simulated micro, or against a scripted peer for frames the
// micro would never send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/command_ring.h"
#include "link/errors.h"
#include "link/linear.h"
#include "main/station.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "station/works.h"
#include "tables/band_table.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

using sim::AmpBehaviour;


// Commands other than the two polls, in order.
std::vector<std::string> withoutPolls(const std::vector<std::string>& cmds) {
  std::vector<std::string> out;
  for (const std::string& c : cmds)
    if (c != "ST;" && c != "FM;") out.push_back(c);
  return out;
}

class LinkWire : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }

  void start() {
    w.running = 1;
    link = std::thread([this] { Linear(w); });
  }
  void stop() {
    w.running = 0;
    if (link.joinable()) link.join();
  }
  sim::AmpMicro& amp() { return *station.sim().amp(); }
  std::vector<std::string> firstCommands(size_t n) {
    EXPECT_TRUE(amp().waitForCommands(n, kHangGuardMs));
    std::vector<std::string> all = amp().commandTexts();
    all.resize(n);
    return all;
  }

  SimStation station;
  Works& w = station.works();
  std::thread link;
};

TEST_F(LinkWire, EmptyRingAlternatesStatusAndFrequencyPolls) {
  start();
  EXPECT_EQ(firstCommands(6), (std::vector<std::string>{"ST;", "FM;", "ST;", "FM;", "ST;", "FM;"}));
  for (const auto& c : amp().commands()) EXPECT_TRUE(c.crcOk) << c.text;
  EXPECT_EQ(w.freqMeter, 14070000);
}

TEST_F(LinkWire, QueuedCommandsGoOutOnePerStatusPoll) {
  IncPNTIn_CMDLinear(21, w);
  IncPNTIn_CMDLinear(9, w);
  start();
  EXPECT_EQ(firstCommands(6), (std::vector<std::string>{"ST;", "AN0;", "ST;", "FA00014070000;", "ST;", "FM;"}));
}

TEST_F(LinkWire, DrainSendsQueuedCommandsBackToBack) {
  for (int cmd : {13, 17, 20}) IncPNTIn_CMDLinear(cmd, w);
  w.cmdRingDrain = 1;
  start();
  EXPECT_EQ(firstCommands(6), (std::vector<std::string>{"ST;", "CPFFFF;", "MP0;", "AB1;", "ST;", "FM;"}));
  EXPECT_EQ(w.cmdRingDrain, 0);
  EXPECT_EQ(w.bypassCmd, 1);
}

// 26 ordinary commands fill the ring up to the room kept for protections,
// which takes the last 3: all 29 go out, a 30th is dropped.
TEST_F(LinkWire, TwentyNinePendingAreSentAndAThirtiethIsDropped) {
  for (int i = 0; i < 26; ++i) IncPNTIn_CMDLinear(i % 2 ? 21 : 7, w);
  EXPECT_EQ(IncPNTIn_CMDLinear(13, w), -1);  // no room left for ordinary commands: dropped
  for (int cmd : {18, 16, 20}) EXPECT_EQ(queueProtectionCommand(cmd, w), cmd);
  EXPECT_EQ(queueProtectionCommand(13, w), -1);  // the ring is full: dropped, the 29 kept
  start();
  std::vector<std::string> sent = withoutPolls(firstCommands(62));
  ASSERT_GE(sent.size(), 29u);
  for (size_t i = 0; i < 26; ++i) EXPECT_EQ(sent[i], i % 2 ? "AN0;" : "SA1;") << i;
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 26, sent.begin() + 29),
            (std::vector<std::string>{"MP1;", "AT11;", "AB1;"}));
  EXPECT_EQ(std::find(sent.begin(), sent.end(), "CPFFFF;"), sent.end());
}

TEST_F(LinkWire, CommandsOutsideTheStartUpListGoOutAsTheirText) {
  w.filterMask = 0x1f;
  for (int cmd : {4, 5, 6, 10, 18, 19, 26, 28, 29, 16}) IncPNTIn_CMDLinear(cmd, w);
  w.cmdRingDrain = 1;
  start();
  std::vector<std::string> sent = withoutPolls(firstCommands(12));
  EXPECT_EQ(sent, (std::vector<std::string>{"TU1;", "TU0;", "TU;", "MT;", "MP1;", "AB0;", "SF;", "SF300001f;",
                                            "GS93490;", "AT11;"}));
  stop();
  EXPECT_EQ(w.bypassCmd, 0);
}

TEST_F(LinkWire, StartUpListGoesOutInOrder) {
  ReadConfigFile(w);
  InitMicroCmd(w);
  start();
  EXPECT_TRUE(amp().waitForCommands(60, kHangGuardMs));
  std::vector<std::string> sent = withoutPolls(amp().commandTexts());
  sent.resize(18);
  EXPECT_EQ(sent, (std::vector<std::string>{"VSM;", "ER0000;", "ER0001;", "ER0002;", "ER0003;", "MP0;",
                                            "TS3162397419093498;", "FN1100;", "AN0;", "SA1;", "FS00001;",
                                            "MT100000000;", "PS0001100000000000;", "GM00020100;", "GS;",
                                            "CPFFFF;", "MR0;", "CM1.000000000;"}));
  stop();  // the text fields belong to the link thread while it runs
  EXPECT_STREQ(w.microVersion, "1.02.03");
  EXPECT_EQ(w.modelCode, 1);
  EXPECT_EQ(w.errorsMasked, 0);        // the CPFFFF acknowledgement
  EXPECT_EQ(w.microResetFlags, 0x01);  // the MR0 acknowledgement armed the watch
  EXPECT_EQ(amp().state().thresholds[0], 3162);
}

TEST_F(LinkWire, SixtyWattsReadAsSixtyWatts) {
  ReadConfigFile(w);  // the shipped band table
  w.freq = 14070000;
  amp().setCarrier(60, 1.5);
  start();
  amp().waitForCommands(4, kHangGuardMs);
  EXPECT_NEAR(w.pwrFwd, 60, 0.1);
  EXPECT_NEAR(w.swr, 1.5, 0.02);
  EXPECT_NEAR(w.pwrIn, 6, 0.01);
}

TEST_F(LinkWire, SilentMicroRaisesErrorFourOncePerHoldoff) {
  w.errorsMasked = 0;  // as after the amplifier acknowledged "CPFFFF;"
  amp().setBehaviour(AmpBehaviour::Silent);
  start();
  EXPECT_EQ(firstCommands(4), std::vector<std::string>(4, "ST;"));
  ASSERT_TRUE(pollUntil([&] { return w.linkRestarts >= 1; }));
  EXPECT_EQ(w.commErrHoldoff, 2000);
  EXPECT_EQ(w.retryTotal, 4);
  EXPECT_TRUE(ExistError(w, 4));

  w.commErrHoldoff = 1234;  // the supervisor's countdown is under way
  ASSERT_TRUE(pollUntil([&] { return w.linkRestarts >= 2; }));
  EXPECT_EQ(w.commErrHoldoff, 1234);

  amp().setBehaviour(AmpBehaviour::Normal);
  const size_t before = amp().commands().size();
  ASSERT_TRUE(amp().waitForCommands(before + 4, kHangGuardMs));
  EXPECT_TRUE(pollUntil([&] { return w.freqMeter == 14070000; }));
  stop();
  EXPECT_STREQ(w.errTab[4].line2, "Err ST");
}

TEST_F(LinkWire, ErrorRepliesAreRetriedThenDropped) {
  amp().setBehaviour(AmpBehaviour::ErrorReply);
  IncPNTIn_CMDLinear(21, w);
  start();
  EXPECT_EQ(firstCommands(4), std::vector<std::string>(4, "ST;"));
  ASSERT_TRUE(pollUntil([&] { return w.linkRestarts >= 1; }));
  amp().setBehaviour(AmpBehaviour::Normal);
  EXPECT_TRUE(pollUntil([&] { return withoutPolls(amp().commandTexts()).size() == 1; }));
  EXPECT_EQ(withoutPolls(amp().commandTexts())[0], "AN0;");
}

TEST_F(LinkWire, MismatchedCrcIsLoggedAndDecodedAllTheSame) {
  plat::LogCapture log;
  amp().setBehaviour(AmpBehaviour::LowerCaseCrc);
  IncPNTIn_CMDLinear(0, w);  // "VSM;": its reply's CRC (A1) has letters
  start();
  ASSERT_TRUE(amp().waitForCommands(3, kHangGuardMs));  // ST, VSM, then ST once the reply was decoded
  stop();
  EXPECT_STREQ(w.microVersion, "1.02.03");
  EXPECT_TRUE(log.contains("**** CHK ERROR!! a1 a1VSM1.02.03;"));

  // In drain mode a bad CRC must not cost a queued command.
  amp().setBehaviour(AmpBehaviour::BadCrc);
  for (int cmd : {21, 7, 21}) IncPNTIn_CMDLinear(cmd, w);
  w.cmdRingDrain = 1;
  start();
  ASSERT_TRUE(pollUntil([&] { return w.cmdRingDrain == 0; }));
  std::vector<std::string> sent = withoutPolls(amp().commandTexts());
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()),
            (std::vector<std::string>{"AN0;", "SA1;", "AN0;"}));
}

TEST_F(LinkWire, GarbageAndUnterminatedRepliesDoNotStallTheLink) {
  for (AmpBehaviour bad : {AmpBehaviour::Garbage, AmpBehaviour::NoTerminator}) {
    amp().setBehaviour(bad);
    if (!link.joinable()) start();
    ASSERT_TRUE(pollUntil([&] { return w.retryTotal >= 1; }));
    amp().setBehaviour(AmpBehaviour::Normal);
    w.freqMeter = 0;
    EXPECT_TRUE(pollUntil([&] { return w.freqMeter == 14070000; }));
    w.retryTotal = 0;
  }
}

TEST_F(LinkWire, VanishedPortIsReopenedWhenItComesBack) {
  start();
  ASSERT_TRUE(amp().waitForCommands(4, kHangGuardMs));
  amp().dropOff();
  ASSERT_TRUE(pollUntil([&] { return w.linFD < 0; }));
  plat::sleepMs(300);  // a few failed attempts while the port is gone
  amp().clearCommands();
  ASSERT_TRUE(amp().comeBack());
  ASSERT_TRUE(amp().waitForCommands(4, kHangGuardMs));
  w.freqMeter = 0;
  EXPECT_TRUE(pollUntil([&] { return w.freqMeter == 14070000; }));
}

// Numeric fields out of their digits are sent clamped to the field, logged
// once per field and value.
TEST_F(LinkWire, NumericFieldsAreClampedToTheirDigits) {
  plat::LogCapture log;
  w.numAntenna = 12;
  w.anValue = -3;
  w.freqSensIn = 15;
  w.freqPeriodTime = 123450;
  w.psPar1 = 123456;
  w.psPar2 = -5;
  w.psPar3 = 900;
  w.psPar4 = 100;
  w.gmPar1 = 10000;
  w.gmPar2 = 100;
  for (int round = 0; round < 2; ++round)
    for (int cmd : {7, 21, 12, 24, 33}) IncPNTIn_CMDLinear(cmd, w);
  start();
  ASSERT_TRUE(pollUntil([&] { return withoutPolls(amp().commandTexts()).size() >= 10; }));
  const std::vector<std::string> sent = withoutPolls(amp().commandTexts());
  const std::vector<std::string> expected = {"SA9;", "AN0;", "FS99999;", "PS9999000009000100;", "GM99990100;"};
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 5), expected);
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 5, sent.begin() + 10), expected);
  for (const char* line : {"SA antenna value 13 ", "AN value -3 ", "FS input value 15 ", "FS period value 12345 ",
                           "PS parameter value 123456 ", "PS parameter value -5 ", "GM parameter value 10000 "})
    EXPECT_EQ(log.count(line), 1u) << line;
}

// The work-mode command carries the settings record read from the micro: when
// the start-up query got no answer, the query goes out first.
TEST_F(LinkWire, WorkModeCommandWaitsForTheSettingsRecord) {
  plat::LogCapture log;
  w.modeWorkIdx = 0;  // the frequency comes from the micro: bit 1 of the second character
  IncPNTIn_CMDLinear(35, w);
  start();
  EXPECT_EQ(firstCommands(4), (std::vector<std::string>{"ST;", "GS;", "ST;", "GS0200000000;"}));
  EXPECT_TRUE(log.contains("no general settings record yet", plat::LogLevel::Err));
}

TEST(LinkNoPort, MissingPortIsFatalAndTheLinkStillStopsPromptly) {
  sim::SimOptions options;
  options.noSim = {"amp"};
  SimStation station(options);
  Works& w = station.works();
  plat::LogCapture log;
  w.running = 1;
  std::thread link([&] { Linear(w); });
  ASSERT_TRUE(pollUntil([&] { return w.fatalError == 1; }));
  EXPECT_STREQ(w.fatalText, "Linear: Unable to open device /dev/ttyAMA0");
  ASSERT_TRUE(pollUntil([&] { return w.retryTotal >= 2; }));  // idles, never spins
  w.running = 0;
  link.join();
}

// A peer scripted by the test: it holds the master side of a pseudo-terminal
// at the station's device path and answers whatever bytes the test gives it.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(const std::string& devicePath) : path_(devicePath) { openPty(path_); }
  ~ScriptedPeer() {
    unlink(path_.c_str());
    close(slave_);
    close(master_);
  }
  // The adapter hangs up and is back at once on a new pseudo-terminal at the same path.
  void hangUpAndComeBack() {
    const int oldMaster = master_, oldSlave = slave_;
    openPty(path_ + ".new");
    ASSERT_EQ(rename((path_ + ".new").c_str(), path_.c_str()), 0);
    close(oldSlave);
    close(oldMaster);
  }
  // The adapter stops taking bytes (output suspended), or takes them again.
  void stall(bool stalled) { tcflow(slave_, stalled ? TCOOFF : TCOON); }
  // The next command frame (CRC digits included), "" after the hang guard.
  std::string nextFrame() {
    std::string frame;
    const uint64_t end = plat::nowMs() + kHangGuardMs;
    while (plat::nowMs() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(master_, &c, 1) != 1) break;
      frame += c;
      if (c == ';') return frame;
    }
    return "";
  }
  void send(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // A reply with its CRC digits.
  void reply(const std::string& text) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sim::linkCrc8(text));
    send(digits + text);
  }

 private:
  void openPty(const std::string& link) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    char name[128];
    ptsname_r(master_, name, sizeof name);
    slave_ = open(name, O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    symlink(name, link.c_str());
  }

  std::string path_;
  int master_ = -1;
  int slave_ = -1;
};

// The station's link against a scripted peer at its device path.
class LinkScripted : public ::testing::Test {
 protected:
  LinkScripted() : station(noAmp()), peer(station.host("/dev/ttyAMA0")) {}
  ~LinkScripted() override { stop(); }
  static sim::SimOptions noAmp() {
    sim::SimOptions options;
    options.noSim = {"amp"};
    return options;
  }
  void start() {
    w.running = 1;
    linkEnded = false;
    link = std::thread([this] {
      Linear(w);
      linkEnded = true;
    });
  }
  void stop() {
    w.running = 0;
    if (link.joinable()) link.join();
  }

  SimStation station;
  Works& w = station.works();
  ScriptedPeer peer;
  std::atomic<bool> linkEnded{false};
  std::thread link;
};

TEST_F(LinkScripted, ShortFramesAndOverflowResumeTheStatusPoll) {
  IncPNTIn_CMDLinear(21, w);
  plat::LogCapture log;
  start();

  EXPECT_EQ(peer.nextFrame(), "4dST;");
  peer.send(";");  // one byte: nothing to decode
  EXPECT_EQ(peer.nextFrame(), "4dST;");
  peer.send("x;");
  EXPECT_EQ(peer.nextFrame(), "4dST;");
  // More than the receive buffer without a ';': emptied, and the reply behind
  // the rest of the junk is not understood, so the poll is retried.
  peer.send(std::string(600, 'z'));
  peer.reply("ST0000000000000000000000000000000000;");
  EXPECT_EQ(peer.nextFrame(), "4dST;");
  EXPECT_TRUE(log.contains("<<<<<<<<<<<<<<<<<<<<ERROR COUNTER LINEAR (CounterLinear)"));
  peer.reply("ST0000000000000000000000000000000000;");
  EXPECT_EQ(peer.nextFrame().substr(2), "AN0;");
}

// A port that fails under a read is taken again at once: the exchange costs
// one retry, not a second one for a write to the closed port.
TEST_F(LinkScripted, FailedReadCostsOneRetry) {
  start();
  EXPECT_EQ(peer.nextFrame(), "4dST;");
  peer.hangUpAndComeBack();
  EXPECT_EQ(peer.nextFrame(), "4dST;");
  EXPECT_EQ(w.retryTotal, 1);
  EXPECT_EQ(w.retryCount, 1);
  peer.reply("ST0000000000000000000000000000000000;");
  EXPECT_EQ(peer.nextFrame(), "6cFM;");
}

// An adapter that stops taking bytes: the write deadline fires, the link
// counts the failure, and the station can still stop.
TEST_F(LinkScripted, StalledAdapterDoesNotHoldTheLink) {
  start();
  EXPECT_EQ(peer.nextFrame(), "4dST;");
  peer.stall(true);  // and no reply: the retry meets a port that takes nothing
  EXPECT_TRUE(pollUntil([&] { return w.retryTotal >= 2; }));
  w.running = 0;
  EXPECT_TRUE(pollUntil([&] { return linkEnded.load(); })) << "the link thread is stuck in a write";
  peer.stall(false);  // let a stuck thread go, so that it can be joined
}

// The work-mode command is dropped when the micro's settings record is still
// short after the query.
TEST_F(LinkScripted, WorkModeCommandIsDroppedWithoutAWholeRecord) {
  plat::LogCapture log;
  IncPNTIn_CMDLinear(35, w);
  start();
  EXPECT_EQ(peer.nextFrame(), "4dST;");
  peer.reply("ST0000000000000000000000000000000000;");
  EXPECT_EQ(peer.nextFrame().substr(2), "GS;");
  peer.reply("GSab;");
  EXPECT_EQ(peer.nextFrame().substr(2), "ST;");
  peer.reply("ST0000000000000000000000000000000000;");
  EXPECT_EQ(peer.nextFrame().substr(2), "ST;");  // nothing in the ring: the poll resumes
  EXPECT_TRUE(log.contains("work-mode command is dropped", plat::LogLevel::Err));
  EXPECT_EQ(linkText(w.generalSettings), "ab");
}

}  // namespace
}  // namespace varno::test
