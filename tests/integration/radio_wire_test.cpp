// The transceiver workers over real pseudo-terminals: the EXT IO worker
// against the simulated ZOL transceiver, the serial CAT worker against the
// simulated FT-817, the CAT device search and the CAT port worker against
// simulated CAT devices. Each radio can vanish and come back.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/errors.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "radio/cat.h"
#include "radio/cat_serial.h"
#include "radio/serial.h"
#include "radio/trx_params.h"
#include "sim/cat_device.h"
#include "sim/extio_radio.h"
#include "sim/ft817.h"
#include "sim/pty_peer.h"
#include "station/works.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {


// The remote peer's end of the connection: reads the binary frames the station sends.
class PeerSocket {
 public:
  struct Frame {
    std::string tag;
    std::vector<uint8_t> data;  // short frames: the data; chunks: the 512 bytes
    uint32_t total = 0, offset = 0;  // chunks only
  };
  // Connects the station to one end of a local stream socket pair and marks the link up, so the
  // station's sender writes its frames to fds_[0] and the test reads them from fds_[1].
  explicit PeerSocket(Works& w) : w_(w) {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds_);
    w.wsSock = fds_[0];
    w.wsConnected = 1;
  }
  // The station's view of the link is cleared before either end is closed, so the station is not
  // left holding a descriptor that is already closed.
  ~PeerSocket() {
    w_.wsConnected = 0;
    w_.wsSock = -1;
    close(fds_[0]);
    close(fds_[1]);
  }
  // The next frame with this tag; false after the hang guard.
  bool next(const std::string& tag, Frame& out) {
    while (take(out))
      if (out.tag == tag) return true;
    return false;
  }

 private:
  // Loops until all n bytes arrive, because one read on a stream socket may return only part of a
  // frame. Each wait is bounded by kHangGuardMs, and a closed peer (read returning 0) or an error
  // gives false.
  bool read(uint8_t* p, size_t n) {
    while (n > 0) {
      pollfd pfd{fds_[1], POLLIN, 0};
      if (poll(&pfd, 1, kHangGuardMs) <= 0) return false;
      ssize_t r = ::read(fds_[1], p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  // 0x82 is the WebSocket header byte for a final, unmasked binary frame. A length byte of 126
  // means the real length follows as a 16-bit big-endian number. The payload must hold at least
  // the two tag bytes.
  bool take(Frame& f) {
    uint8_t head[2];
    if (!read(head, 2) || head[0] != 0x82) return false;
    size_t length = head[1];
    if (length == 126) {
      uint8_t ext[2];
      if (!read(ext, 2)) return false;
      length = static_cast<size_t>(ext[0] << 8 | ext[1]);
    }
    std::vector<uint8_t> payload(length);
    if (!read(payload.data(), length) || length < 2) return false;
    f.tag.assign(payload.begin(), payload.begin() + 2);
    // Only extended-length frames not tagged "SO" are taken as chunks. Their payload is tag(2),
    // total(4), offset(4) and then the data, so data starts at byte 10. Every other frame keeps
    // everything after the tag.
    if (head[1] == 126 && f.tag != "SO") {
      // Reads a 32-bit big-endian word at a payload offset. For example, the bytes 00 00 03 56
      // give 854.
      auto word = [&](size_t at) {
        return uint32_t(payload[at]) << 24 | uint32_t(payload[at + 1]) << 16 | uint32_t(payload[at + 2]) << 8 |
               payload[at + 3];
      };
      f.total = word(2);
      f.offset = word(6);
      f.data.assign(payload.begin() + 10, payload.end());
    } else {
      f.data.assign(payload.begin() + 2, payload.end());
    }
    return true;
  }

  Works& w_;
  int fds_[2] = {-1, -1};
};

// Reads field n from a copy filled by getParameters, rather than from the live record the worker
// is writing.
int32_t trxField(Works& w, int n) {
  TrxParams copy;
  getParameters(w, copy);
  return copy.values[n];
}

class ExtIoWire : public ::testing::Test {
 protected:
  // Work mode 1 is the mode in which EXT IO silence raises error 8 (see
  // SilenceOutsideWorkModeOneRaisesNothing). plotBufs gives the worker somewhere to put the
  // spectrum line.
  void SetUp() override {
    w.plotBufs = &plots;
    w.errorsMasked = 0;
    w.modeWorkIdx = 1;
    w.setup->EnableExtIO = '1';
    ASSERT_NE(radio(), nullptr);
  }
  void TearDown() override { stop(); }
  void start() { worker = std::thread([this] { Serial(w); }); }
  // The Serial loop runs while EnableExtIO is '1'. Clearing it and joining is the only way the
  // fixture stops the worker.
  void stop() {
    w.setup->EnableExtIO = '0';
    if (worker.joinable()) worker.join();
  }
  sim::ExtioRadio* radio() { return station.sim().extio(); }

  plat::LogCapture log;
  SimStation station;
  Works& w = station.works();
  PlotBuffers plots{};
  std::thread worker;
};

TEST_F(ExtIoWire, RecordFollowsTheTransceiver) {
  start();
  radio()->setFrequency(14200000);
  EXPECT_TRUE(pollUntil([&] { return trxField(w, kTrxFreq) == 14200000; }));
  // After switching to VFO 1, the new frequency goes to kTrxFreq while field 5 keeps the 14.2 MHz
  // of the other VFO.
  radio()->setActiveVfo(1);
  radio()->setFrequency(21074000);
  EXPECT_TRUE(pollUntil([&] { return trxField(w, kTrxFreq) == 21074000; }));
  EXPECT_TRUE(pollUntil([&] { return trxField(w, 5) == 14200000; })) << "the other VFO is kept";
  radio()->keyCarrier(5);
  EXPECT_TRUE(pollUntil([&] { return trxField(w, kTrxTx) == 1; }));
  radio()->unkey();
  EXPECT_TRUE(pollUntil([&] { return trxField(w, kTrxTx) == 0; }));
  EXPECT_EQ(trxField(w, kTrxPitch), 600);
  EXPECT_EQ(trxField(w, kTrxVolume), 40);
  EXPECT_EQ(trxField(w, kTrxAn), 1);
  // The spectrum line: a noise floor near -120 dB with stations above it.
  EXPECT_TRUE(pollUntil([&] {
    float bins[kSpectrumBins];
    std::lock_guard<std::mutex> lock(*w.trxMutex);
    std::memcpy(bins, plots.plot2, sizeof bins);
    float low = 0, high = -200;
    for (float b : bins) low = std::min(low, b), high = std::max(high, b);
    return low <= -115 && low >= -125 && high > -110;
  }));
  EXPECT_EQ(w.serFD.load() > 0, true);
}

TEST_F(ExtIoWire, ParametersAndSpectrumGoToTheRemotePeer) {
  // The peer is attached before the worker starts, so frames from the very first transceiver
  // reports reach it.
  PeerSocket peer(w);
  w.setup->EnableFFTData = '0';
  radio()->setFrequency(14200000);
  start();
  PeerSocket::Frame f;
  std::vector<uint8_t> expected;
  // Early PA frames may carry a state from before the frequency change took hold. The loop skips
  // them until a payload equals what the simulated radio would send for its current state.
  do {
    ASSERT_TRUE(peer.next("PA", f));
    expected = sim::ExtioRadio::parameterPayload(radio()->state(), 0);
  } while (f.data != expected);  // the raw payload, as the transceiver sent it

  ASSERT_TRUE(peer.next("SP", f));
  while (f.offset != 0) ASSERT_TRUE(peer.next("SP", f));
  EXPECT_EQ(f.total, 1024u - 170u) << "the spectrum payload less its two margins";
  ASSERT_TRUE(peer.next("SP", f));
  EXPECT_EQ(f.offset, 512u);
}

TEST_F(ExtIoWire, GarbageOnTheLineIsSkipped) {
  start();
  // Twenty bursts of noise come first. The test then checks that a valid frame sent after them is
  // still decoded.
  for (int i = 0; i < 20; ++i) radio()->sendGarbage();
  radio()->setFrequency(3573000);
  EXPECT_TRUE(pollUntil([&] { return trxField(w, kTrxFreq) == 3573000; }));
}

TEST_F(ExtIoWire, TuneCarrierRequestsKeyAndUnkeyTheRadioAndTheAmplifier) {
  start();
  // A handshake through autoTuneMode: the test sets a request bit next to 0x01, and the worker
  // answers by replacing it with an acknowledge bit. Here 0x20 becomes 0x40 once TU120; and TX2;
  // are sent. Below, 0x04 becomes 0x08 once RX; is sent.
  w.autoTuneMode = 0x01 | 0x20;
  ASSERT_TRUE(radio()->waitForCommand("TX2;", kHangGuardMs));
  EXPECT_EQ(radio()->commands(), (std::vector<std::string>{"TU120;", "TX2;"}));
  EXPECT_TRUE(pollUntil([&] { return w.autoTuneMode == (0x01 | 0x40); }));
  EXPECT_TRUE(pollUntil([&] { return station.sim().amp()->state().forwardW > 0; }))
      << "the carrier drives the amplifier";
  EXPECT_TRUE(radio()->state().transmitting);
  EXPECT_DOUBLE_EQ(radio()->state().driveW, 1.2);
  EXPECT_TRUE(pollUntil([&] { return trxField(w, kTrxTx) == 1; }));

  w.autoTuneMode = 0x01 | 0x04;
  ASSERT_TRUE(radio()->waitForCommand("RX;", kHangGuardMs));
  EXPECT_TRUE(pollUntil([&] { return w.autoTuneMode == (0x01 | 0x08); }));
  EXPECT_TRUE(pollUntil([&] { return station.sim().amp()->state().forwardW == 0; }));
  EXPECT_FALSE(radio()->state().transmitting);
}

TEST_F(ExtIoWire, SilenceRaisesTheLinkErrorOncePerHoldoff) {
  start();
  ASSERT_TRUE(pollUntil([&] { return trxField(w, kTrxFreq) != 0; }));
  radio()->setSilent(true);
  ASSERT_TRUE(pollUntil([&] { return ExistError(w, 8); }));
  // The hold-off is set to its full value when the error is raised. Because nothing in this test
  // counts it down, sleeping two idle periods must not produce a second log line.
  EXPECT_EQ(w.commErrHoldoff.load(), kExtIoHoldoffMs);
  plat::sleepMs(2 * kExtIoIdleMs);  // nobody counts the hold-off down here
  EXPECT_EQ(log.count("TIMEOUT EXT IO 1"), 1u);
  // Deleting the error and zeroing the hold-off brings back the state before the first timeout, so
  // the same silence raises error 8 and logs again.
  DeleteErrore(w, 8);
  w.commErrHoldoff = 0;  // the hold-off ran out
  EXPECT_TRUE(pollUntil([&] { return ExistError(w, 8); }));
  // The error is raised just before its log line is written.
  EXPECT_TRUE(pollUntil([&] { return log.count("TIMEOUT EXT IO 1") == 2u; }));
  radio()->setSilent(false);
  radio()->setFrequency(7050000);
  EXPECT_TRUE(pollUntil([&] { return trxField(w, kTrxFreq) == 7050000; }));
}

TEST_F(ExtIoWire, SilenceOutsideWorkModeOneRaisesNothing) {
  // The worker still logs the timeout in work mode 2, but error 8 must stay clear.
  w.modeWorkIdx = 2;
  radio()->setSilent(true);
  start();
  ASSERT_TRUE(pollUntil([&] { return log.contains("TIMEOUT EXT IO 1"); }));
  EXPECT_FALSE(ExistError(w, 8));
}

TEST_F(ExtIoWire, TransceiverVanishesAndComesBack) {
  start();
  radio()->setFrequency(7100000);
  ASSERT_TRUE(pollUntil([&] { return trxField(w, kTrxFreq) == 7100000; }));
  radio()->dropOff();
  EXPECT_TRUE(pollUntil([&] { return log.contains("lost: closed until it comes back"); }));
  EXPECT_TRUE(ExistError(w, 8));
  ASSERT_TRUE(radio()->comeBack());
  radio()->setFrequency(14200000);
  EXPECT_TRUE(pollUntil([&] { return trxField(w, kTrxFreq) == 14200000; }));
  EXPECT_TRUE(log.contains("back"));
  // At most two lines containing "error " may appear while the port is gone. Reading a vanished
  // port in a loop would add one line per attempt.
  EXPECT_LE(log.count("error "), 2u) << "a vanished port is not read in a loop";
}

// A scripted transceiver that stops in the middle of a frame.
TEST(ExtIoStall, FrameCutShortRaisesTheLinkErrorOnceAndTheRestStillCounts) {
  plat::LogCapture log;
  // With the simulated EXT IO transceiver left out, the test opens the pseudo-terminal on
  // /dev/ttyUSB1 itself and writes the raw bytes.
  SimStation station(sim::SimOptions{.root = {}, .quick = true, .noSim = {"extio"}});
  Works& w = station.works();
  int master = -1, slave = -1;
  ASSERT_TRUE(sim::openLinkedPty(station.host("/dev/ttyUSB1"), false, master, slave));
  w.errorsMasked = 0;
  w.modeWorkIdx = 1;
  w.setup->EnableExtIO = '1';
  std::thread worker([&] { Serial(w); });
  // serFD above 0 means the worker has opened the port, so bytes written from now on are read by
  // it.
  ASSERT_TRUE(pollUntil([&] { return w.serFD > 0; }));

  // A parameter frame of 9 bytes for 14.2 MHz (0x00D8ACC0), cut after its fourth payload byte.
  const uint8_t frame[] = {1, '1', '9', '0', '0', '0', 0x00, 0x30, 0x30, 0x3D, 0x38, 0x3A, 0x3C, 0x3C, 0x30};
  // Only the first 10 bytes are sent, which leaves the frame incomplete when the worker's read
  // times out.
  ASSERT_EQ(write(master, frame, 10), 10);
  ASSERT_TRUE(pollUntil([&] { return ExistError(w, 8); }));
  EXPECT_TRUE(pollUntil([&] { return log.contains("TIMEOUT EXT IO 3"); }))
      << "the error is raised just before its log line is written";
  plat::sleepMs(2 * kExtIoIdleMs);
  EXPECT_EQ(log.count("TIMEOUT EXT IO"), 1u) << "once per hold-off";
  // The rest of the frame arrives after the timeout, and 14.2 MHz is decoded from it. So the bytes
  // received before the stall were kept, not thrown away.
  ASSERT_EQ(write(master, frame + 10, sizeof frame - 10), static_cast<ssize_t>(sizeof frame - 10));
  EXPECT_TRUE(pollUntil([&] { return trxField(w, kTrxFreq) == 14200000; }));

  w.setup->EnableExtIO = '0';
  worker.join();
  close(slave);
  close(master);
}

TEST(ExtIoOpen, MissingPortRaisesTheOpenError) {
  plat::LogCapture log;
  SimStation station(sim::SimOptions{.root = {}, .quick = true, .noSim = {"extio"}});
  Works& w = station.works();
  w.errorsMasked = 0;
  w.setup->EnableExtIO = '1';
  // Called on this thread, Serial gives up on the missing port and returns. The checks then run
  // after it has ended.
  Serial(w);
  EXPECT_TRUE(ExistError(w, 25));
  EXPECT_TRUE(log.contains("Unable to open device /dev/ttyUSB1", plat::LogLevel::Err));
}

// A work mode switched on while the transceiver's port is gone: the worker
// waits for it, and the open error goes once the port answers.
TEST(ExtIoOpen, PortMissingAtRunTimeIsWaitedFor) {
  plat::LogCapture log;
  SimStation station(sim::SimOptions{.root = {}, .quick = true, .noSim = {"extio"}});
  Works& w = station.works();
  w.errorsMasked = 0;
  // Unlike the test above, workersStarted is set and Serial runs on its own thread. It keeps
  // trying the port after raising error 25.
  w.workersStarted = 1;
  w.setup->EnableExtIO = '1';
  std::thread worker([&] { Serial(w); });
  ASSERT_TRUE(pollUntil([&] { return ExistError(w, 25); }));
  int master = -1, slave = -1;
  ASSERT_TRUE(sim::openLinkedPty(station.host("/dev/ttyUSB1"), false, master, slave));
  // Once the pseudo-terminal exists, the worker opens it and withdraws error 25.
  EXPECT_TRUE(pollUntil([&] { return w.serFD > 0 && !ExistError(w, 25); }));
  w.setup->EnableExtIO = '0';
  worker.join();
  close(slave);
  close(master);
}

class CatSerialWire : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the worker's shared state, so nothing carries over from an earlier test.
    resetCatSerialState();
    w.setup->EnableCatSerial = '1';
  }
  void TearDown() override { stop(); }
  void start() { worker = std::thread([this] { CatSerial(w); }); }
  void stop() {
    w.setup->EnableCatSerial = '0';
    if (worker.joinable()) worker.join();
  }

  plat::LogCapture log;
  // The simulated FT-817 and EXT IO are left out of the station, so the fixture's own Ft817 is the
  // only device on /dev/ttyUSB1. Declared after station, it is built after it and destroyed before
  // it.
  SimStation station{sim::SimOptions{.root = {}, .quick = true, .noSim = {"extio", "cat817"}}};
  Works& w = station.works();
  sim::Ft817 radio{station.host("/dev/ttyUSB1")};
  std::thread worker;
};

TEST_F(CatSerialWire, FrequencyFollowsTheRadio) {
  radio.setFrequency(7100000);
  radio.setMode(0x03);
  start();
  EXPECT_TRUE(pollUntil([&] { return w.catSerFreq == 7100000; }));
  EXPECT_EQ(w.modeCat.load(), 0x03);
  radio.setFrequency(14234567);
  // The frequency comes through in 10 Hz steps, so 14234567 Hz is read as 14234560.
  EXPECT_TRUE(pollUntil([&] { return w.catSerFreq == 14234560; }));
}

TEST_F(CatSerialWire, AnswersThatMisbehaveDoNotStopTheFollowing) {
  struct Case {
    sim::Ft817Behaviour behaviour;
    uint32_t hz;
    int32_t expected;  // catSerFreq afterwards
  } const cases[] = {
      {sim::Ft817Behaviour::Split, 3573000, 3573000},   // answers in two pieces
      {sim::Ft817Behaviour::Extra, 18100000, 18100000},  // a stray byte after each answer
      {sim::Ft817Behaviour::NonBcd, 21000000, 18100000},  // rejected: the old frequency stays
      {sim::Ft817Behaviour::Normal, 28074000, 28074000},
  };
  start();
  for (const Case& c : cases) {
    radio.setBehaviour(c.behaviour);
    radio.setFrequency(c.hz);
    // Four further polls under the new behaviour make sure the worker has read several answers
    // before catSerFreq is checked.
    const int from = radio.polls();
    ASSERT_TRUE(radio.waitForPolls(from + 4, kHangGuardMs));
    EXPECT_TRUE(pollUntil([&] { return w.catSerFreq == c.expected; })) << c.hz;
  }
  EXPECT_TRUE(log.contains("CAT FT817 freq not decoded :  02 4a 00 00 01"));
}

TEST_F(CatSerialWire, SilentRadioIsPolledAgainAfterTheTimeout) {
  radio.setBehaviour(sim::Ft817Behaviour::Silent);
  start();
  // A second poll shows that the worker polled again after getting no answer to the first one.
  ASSERT_TRUE(radio.waitForPolls(2, kHangGuardMs));
  EXPECT_TRUE(log.contains("<<<<<<<<<<<<<<<<<<<<TIMEOUT SERIAL CAT!!!!"));
  radio.setBehaviour(sim::Ft817Behaviour::Normal);
  radio.setFrequency(10136000);
  EXPECT_TRUE(pollUntil([&] { return w.catSerFreq == 10136000; }));
}

TEST_F(CatSerialWire, RadioVanishesAndComesBack) {
  radio.setFrequency(7100000);
  start();
  ASSERT_TRUE(pollUntil([&] { return w.catSerFreq == 7100000; }));
  radio.dropOff();
  EXPECT_TRUE(pollUntil([&] { return log.contains("lost: closed until it comes back"); }));
  ASSERT_TRUE(radio.comeBack());
  radio.setFrequency(14074000);
  EXPECT_TRUE(pollUntil([&] { return w.catSerFreq == 14074000; }));
}

TEST(CatSerialOpen, MissingPortIsAStartUpError) {
  SimStation station(sim::SimOptions{.root = {}, .quick = true, .noSim = {"extio", "cat817"}});
  Works& w = station.works();
  w.setup->EnableCatSerial = '1';
  CatSerial(w);
  // fatalError 2 and fatalText together form the start-up banner. The same pair is checked while
  // the port is missing at run time below.
  EXPECT_EQ(w.fatalError.load(), 2);
  EXPECT_STREQ(w.fatalText, "CAT: Unable to open device /dev/ttyUSB1");
}

// The FT-817 work mode switched on while the radio's port is gone: the banner
// shows until the radio answers, then the worker follows it; a mode switched
// away before the radio came back takes the banner with it.
TEST(CatSerialOpen, PortMissingAtRunTimeIsWaitedFor) {
  SimStation station(sim::SimOptions{.root = {}, .quick = true, .noSim = {"extio", "cat817"}});
  Works& w = station.works();
  w.workersStarted = 1;
  // The first pass brings the radio back. The second clears the work mode while the port is still
  // missing, and the banner must be gone once the worker ends.
  for (const bool radioComesBack : {true, false}) {
    resetCatSerialState();
    w.setup->EnableCatSerial = '1';
    std::thread worker([&] { CatSerial(w); });
    ASSERT_TRUE(pollUntil([&] { return w.fatalError.load() == 2; }));
    EXPECT_STREQ(w.fatalText, "CAT: Unable to open device /dev/ttyUSB1");
    if (radioComesBack) {
      // The radio lives only inside this block, and the worker is joined before the block ends, so
      // it never talks to a destroyed device.
      sim::Ft817 radio{station.host("/dev/ttyUSB1")};
      radio.setFrequency(7100000);
      EXPECT_TRUE(pollUntil([&] { return w.catSerFreq == 7100000; }));
      EXPECT_EQ(w.fatalError.load(), 0);
      w.setup->EnableCatSerial = '0';
      worker.join();
    } else {
      w.setup->EnableCatSerial = '0';
      worker.join();
      EXPECT_EQ(w.fatalError.load(), 0);
    }
  }
}

class CatSearch : public ::testing::Test {
 protected:
  // Creates a simulated CAT device at /dev/TAVOCATn that answers the identity query with the given
  // text.
  std::unique_ptr<sim::CatDevice> device(int n, const std::string& identity) {
    auto d = std::make_unique<sim::CatDevice>(station.host("/dev/TAVOCAT" + std::to_string(n)));
    d->setIdentity(identity);
    return d;
  }
  void TearDown() override {
    // VerifyCAT leaves the chosen port open in catFD, so the fixture closes it itself.
    if (w.catFD > 0) close(w.catFD);
  }
  plat::LogCapture log;
  SimStation station{sim::SimOptions{.root = {}, .quick = true, .noSim = {"extio", "catport"}}};
  Works& w = station.works();
};

TEST_F(CatSearch, DevicesAreTriedFromTheLastAndTheFirstAnsweringOneIsKept) {
  auto first = device(0, "DT001;");
  auto second = device(1, "DT001;");
  auto third = device(2, "DT002;");
  // The search starts at the highest number. TAVOCAT2 answers DT002; and is passed over, TAVOCAT1
  // answers DT001; and is kept, and TAVOCAT0 is never asked.
  ASSERT_EQ(VerifyCAT(w), 0);
  EXPECT_EQ(third->received(), std::vector<std::string>{"DT;"});
  EXPECT_EQ(second->received(), std::vector<std::string>{"DT;"});
  EXPECT_TRUE(first->received().empty()) << "the search stops at the answering device";
  EXPECT_TRUE(log.contains("Cannot connect ZOL using /dev/TAVOCAT2"));
  EXPECT_TRUE(log.contains("CAT serial found:  /dev/TAVOCAT1"));
  // The port is the answering device's: what it sends next arrives whole.
  second->emit("FA00014200000;");
  // The buffer is zeroed, and one byte is left out of the read, so the text stays terminated for
  // EXPECT_STREQ.
  char buf[32] = {};
  ASSERT_GT(w.catFD.load(), 0);
  ASSERT_TRUE(pollUntil([&] {
    ssize_t n = read(w.catFD, buf, sizeof buf - 1);
    return n > 0;
  }));
  EXPECT_STREQ(buf, "FA00014200000;") << "nothing of the identity answer is left on the line";
}

TEST_F(CatSearch, NoAnsweringDevice) {
  // An empty identity gives a device that sends no answer.
  auto mute = device(0, "");
  EXPECT_EQ(VerifyCAT(w), -1);
  EXPECT_TRUE(log.contains("Unable to open device /dev/ttyUSB0", plat::LogLevel::Err));
  // A failed search leaves catFD at 0, not at a closed descriptor.
  EXPECT_EQ(w.catFD.load(), 0);
}

TEST_F(CatSearch, NoDeviceAtAll) {
  EXPECT_EQ(VerifyCAT(w), -1);
  EXPECT_TRUE(log.contains("No CAT serial port found"));
}

class CatPort : public ::testing::Test {
 protected:
  // status_cat becoming 1 marks the worker as running. Each test starts only after that, so an
  // ending it causes is the one being checked.
  void SetUp() override {
    w.errorsMasked = 0;
    w.setup->EnableCAT = '1';
    worker = std::thread([this] { Cat(w); });
    ASSERT_TRUE(pollUntil([&] { return status_cat == 1; }));
  }
  void TearDown() override {
    w.setup->EnableCAT = '0';
    if (worker.joinable()) worker.join();
  }
  // Every end of the worker marks the CAT function failed.
  void expectMarkedFailed() {
    EXPECT_EQ(status_cat.load(), 0);
    EXPECT_EQ(w.catFD.load(), 0);
    EXPECT_EQ(w.remoteRestart.load(), 1);
    EXPECT_EQ(w.setup->EnableCAT.load(), '0');
    EXPECT_TRUE(ExistError(w, 20));
  }
  SimStation station{sim::SimOptions{.root = {}, .quick = true, .noSim = {"extio"}}};
  Works& w = station.works();
  std::thread worker;
};

TEST_F(CatPort, WorkerEndsWhenItsFlagIsCleared) {
  station.sim().catport()->emit("FA00007100000;MD2;");
  // The worker is stopped by clearing its flag even though messages are waiting. It must still
  // leave the full failed state behind.
  w.setup->EnableCAT = '0';
  worker.join();
  expectMarkedFailed();
}

TEST_F(CatPort, EveryMessageGoesToTheRemotePeerInAFrameOfItsOwn) {
  PeerSocket peer(w);
  sim::CatDevice& radio = *station.sim().catport();
  radio.emit("FA00007100000;MD2;");
  // 200 bytes with no ';' are dropped. The ID; that follows must still arrive whole and on its
  // own.
  radio.emit(std::string(200, 'x'));  // no ';' in 200 bytes: dropped
  radio.emit("ID;");
  for (const char* message : {"FA00007100000;", "MD2;", "ID;"}) {
    PeerSocket::Frame f;
    ASSERT_TRUE(peer.next("CA", f)) << message;
    EXPECT_EQ(std::string(f.data.begin(), f.data.end()), message);
  }
}

TEST_F(CatPort, DeviceThatVanishesEndsTheWorker) {
  // No flag is cleared here: the vanished device alone must end the worker before join returns.
  station.sim().catport()->dropOff();
  worker.join();
  expectMarkedFailed();
}

}  // namespace
}  // namespace varno::test
