// The USB receiver worker against the simulated receiver: the start-up
// conversation, the stream and its countdown, transfer errors, refused
// products, an unplugged device and the orderly stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "link/errors.h"
#include "main/setup.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/usb.h"
#include "radio/trx_params.h"
#include "sdr/zolread.h"
#include "sim/usb_receiver.h"
#include "station/works.h"

namespace varno::test {
namespace {

using plat::LogCapture;
using plat::LogLevel;
using plat::UsbTransferStatus;
using sim::ReceiverOptions;
using sim::UsbReceiver;

// The sink is a plain function pointer with no captured state, so the lines go into a global
// vector; the mutex is needed because the worker thread appends while the test thread reads.
std::mutex g_linesMutex;
std::vector<std::vector<uint8_t>> g_lines;

void collect(Works&, const uint8_t* line, int length) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines.emplace_back(line, line + length);
}

class ReceiverWorkerTest : public ::testing::Test {
 protected:
  // Several tests call this again between cases to reset the works, the setup record and the
  // collected lines; it does not reset the log capture or works.running.
  void SetUp() override {
    works.setup = &setup;
    works.trxMutex = &trxMutex;
    works.trxParams = &trx;
    initSetup(works);
    works.errorsMasked = 0;
    works.errCount = 0;
    works.remoteRestart = 0;
    works.wsConnected = 1;
    setup.EnableFFT = '1';
    setup.EnableFFTData = '1';
    // With Enable1600 '1' each line is 1706 bytes long, and Divide 1 transforms every transfer.
    setup.Enable1600 = '1';
    works.divide = 1;
    {
      std::lock_guard<std::mutex> lock(g_linesMutex);
      g_lines.clear();
    }
    setSpectrumLineSink(collect);
  }
  void TearDown() override {
    // The host pointer refers to a receiver that is local to the test, so it is reset to null
    // together with the sink before the next test.
    setSpectrumLineSink(nullptr);
    plat::setUsbHost(nullptr);
  }

  // Runs the worker on a receiver until it ends by itself; false when it
  // had not ended after 20 s (it is then stopped).
  bool runToEnd(UsbReceiver& receiver) {
    plat::setUsbHost(&receiver);
    auto worker = std::async(std::launch::async, [this] { ZOLRead(works); });
    if (worker.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    // If the worker is still running after 20 s it is stopped and waited for, so it does not
    // outlive the receiver; false then makes the caller's ASSERT_TRUE fail.
    works.running = 0;
    worker.wait();
    return false;
  }

  // Returns a copy made under the lock, so the caller can read it while the worker keeps adding
  // lines.
  static std::vector<std::vector<uint8_t>> lines() {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    return g_lines;
  }

  // What every ending of the worker leaves behind.
  void expectEnded() {
    // Each ending expects error 5 to be set, EnableFFT to be cleared to '0' and remoteRestart to
    // be set to 1.
    EXPECT_TRUE(ExistError(works, 5));
    EXPECT_EQ(setup.EnableFFT.load(), '0');
    EXPECT_EQ(works.remoteRestart.load(), 1);
  }

  static ReceiverOptions unpaced() {
    ReceiverOptions o;
    // Without pacing, the simulated device hands over transfers as fast as they are taken, so the
    // tests do not wait in real time.
    o.paced = false;
    return o;
  }

  SetupRecord setup{};
  std::mutex trxMutex;
  TrxParams trx;
  Works works;
  LogCapture log;
};

TEST_F(ReceiverWorkerTest, StartsTheStreamAsTheDeviceExpects) {
  UsbReceiver receiver(unpaced());
  // The unplug after two transfers ends the worker, so runToEnd returns.
  receiver.unplugAfter(2);
  ASSERT_TRUE(runToEnd(receiver));
  for (const char* line : {"Operations init tavo-comms version 1.0", "ZUR Device Opened", "Interface claimed",
                           "USB Driver Version: 1.4", "HW Version: 2.1", "ZUR ZOL ", "Serial: ZUR-ZOL-SIM-0001",
                           "Device caught", "Global Offset: 21.400000", "LP Offset: 3.000000",
                           "ATT Offset: 20.000000", "Stop FIFO", "Init FIFO", "SYN Enabled",
                           "libusb_submit_transfer succedeed", "SYN transfer starting"})
    EXPECT_TRUE(log.contains(line)) << line;
  // No request of the start-up fails (the unplug comes later).
  for (const plat::LogLine& l : log.lines()) {
    // The check stops at the stream start, because the later unplug does log failures.
    if (l.text.find("SYN transfer starting") != std::string::npos) break;
    EXPECT_EQ(l.text.find("failed"), std::string::npos) << l.text;
  }
}

// A tone of the simulated receiver comes out at its position and level; the
// LP offset counts only while the transceiver's LP is on.
TEST_F(ReceiverWorkerTest, ToneReachesTheLineAtItsCalibratedLevel) {
  struct Case {
    int lp;
    uint8_t expected;  // 0.01 full scale: -40 dB, -2.9 dB of window, +3 dB with LP
  };
  // With the LP value -1 the byte is the same as with 0; only the case with LP 1 gets the 3 dB
  // offset (150 against 153).
  for (const Case c : {Case{0, 192 - 42}, Case{-1, 192 - 42}, Case{1, 192 - 39}}) {
    SetUp();
    trx.values[kTrxLp] = c.lp;
    ReceiverOptions o = unpaced();
    // Worked position: bin 385 shifted by 2048 is 2433; minus the first kept bin 341 gives 2092;
    // halved by the decimation this gives position 1046.
    o.tones = {{385 * 192000.0 / 4096, 0.01}};  // bin 385 of 4096, kept at line position 1046
    o.noiseLevel = 1e-7;
    UsbReceiver receiver(o);
    receiver.unplugAfter(1);
    ASSERT_TRUE(runToEnd(receiver));
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u) << "lp " << c.lp;
    ASSERT_EQ(got[0].size(), 1706u);
    EXPECT_EQ(got[0][1046], c.expected) << "lp " << c.lp;
    // Ten positions away from the tone, with almost no noise, the byte lies more than 60 below the
    // peak.
    EXPECT_LT(got[0][1046 + 10], c.expected - 60) << "lp " << c.lp;
  }
}

TEST_F(ReceiverWorkerTest, EveryDivideThTransferIsTransformed) {
  struct Case {
    int divide;
    int transfers;
    size_t lines;
  };
  // Divide 0 (the default when the file has no value) transforms every transfer.
  for (const Case c : {Case{3, 9, 3}, Case{3, 10, 4}, Case{1, 5, 5}, Case{0, 5, 5}, Case{2, 1, 1}}) {
    // Each case resets the fixture and then sets its own Divide.
    SetUp();
    works.divide = c.divide;
    UsbReceiver receiver(unpaced());
    receiver.unplugAfter(c.transfers);
    ASSERT_TRUE(runToEnd(receiver));
    EXPECT_EQ(receiver.transfersDelivered(), c.transfers);
    // The first transfer and then every Divide-th one are transformed: with Divide 3, transfers 1,
    // 4, 7 and 10, so 9 transfers give 3 lines and 10 give 4; Divide 0 behaves like 1.
    EXPECT_EQ(lines().size(), c.lines) << "Divide " << c.divide << ", " << c.transfers << " transfers";
  }
}

TEST_F(ReceiverWorkerTest, NoLineUnlessTheUsbSpectrumIsWantedAndAClientListens) {
  struct Case {
    char fftData;
    int connected;
  };
  // Each case turns off only one of the two conditions, and either one alone is enough to stop the
  // line.
  for (const Case c : {Case{'0', 1}, Case{'1', 0}}) {
    SetUp();
    setup.EnableFFTData = c.fftData;
    works.wsConnected = c.connected;
    UsbReceiver receiver(unpaced());
    receiver.unplugAfter(4);
    ASSERT_TRUE(runToEnd(receiver));
    EXPECT_TRUE(lines().empty()) << c.fftData << " " << c.connected;
  }
}

TEST_F(ReceiverWorkerTest, TenFailedTransfersKeepTheStreamTheEleventhEndsIt) {
  UsbReceiver patient(unpaced());
  // Ten failed transfers in a row are tolerated: the three later transfers still produce lines,
  // and the error counter is never logged.
  patient.failNext(10, UsbTransferStatus::TimedOut);
  patient.unplugAfter(3);
  ASSERT_TRUE(runToEnd(patient));
  EXPECT_EQ(log.count("CB result: Timedout"), 10u);
  EXPECT_FALSE(log.contains("libusb_err_counter"));
  EXPECT_EQ(lines().size(), 3u);

  SetUp();
  // SetUp does not clear the log capture, so it is cleared here before the counts are taken.
  log.clear();
  UsbReceiver failing(unpaced());
  // The eleventh failure ends the worker before any transfer has been delivered.
  failing.failNext(11, UsbTransferStatus::Error);
  ASSERT_TRUE(runToEnd(failing));
  EXPECT_EQ(log.count("CB result: Error"), 11u);
  EXPECT_TRUE(log.contains("libusb_err_counter (11), ZOLRead:", LogLevel::Err));
  EXPECT_EQ(failing.transfersDelivered(), 0);
  expectEnded();
}

TEST_F(ReceiverWorkerTest, EachFailedTransferIsNamed) {
  struct Case {
    UsbTransferStatus status;
    const char* text;
  };
  for (const Case c : {Case{UsbTransferStatus::Error, "CB result: Error 0"},
                       Case{UsbTransferStatus::TimedOut, "CB result: Timedout 0"},
                       Case{UsbTransferStatus::Stall, "CB result: Stalled 0"},
                       Case{UsbTransferStatus::Overflow, "CB result: Overflowed 0"}}) {
    SetUp();
    log.clear();
    UsbReceiver receiver(unpaced());
    // One failed transfer is followed by one good transfer, and then the unplug ends the run.
    receiver.failNext(1, c.status);
    receiver.unplugAfter(1);
    ASSERT_TRUE(runToEnd(receiver));
    EXPECT_TRUE(log.contains(c.text, LogLevel::Err)) << c.text;
  }
}

TEST_F(ReceiverWorkerTest, OnlyTheZolReceiverIsTaken) {
  struct Case {
    bool present;
    uint16_t product;
    const char* message;
  };
  // Both named products and the unsupported one log an error without enabling SYN, and the absent
  // device does too; each case ends the worker with no transfer delivered.
  for (const Case c : {Case{true, 0x0D42, "ZUR B2 "}, Case{true, 0x0D43, "ZUR B1 "},
                       Case{true, 0x0D4F, "ZUR product 0d4f not supported"},
                       Case{false, 0x0D41, "Cannot find ZUR Device"}}) {
    SetUp();
    log.clear();
    ReceiverOptions o = unpaced();
    o.present = c.present;
    o.product = c.product;
    UsbReceiver receiver(o);
    ASSERT_TRUE(runToEnd(receiver));
    EXPECT_TRUE(log.contains(c.message, LogLevel::Err)) << c.message;
    EXPECT_FALSE(log.contains("SYN Enabled")) << c.message;
    EXPECT_EQ(receiver.transfersDelivered(), 0);
    expectEnded();
  }
}

TEST_F(ReceiverWorkerTest, AnUnpluggedReceiverEndsTheWorkerWithItsMessage) {
  ReceiverOptions o;  // streaming at the device's own pace
  UsbReceiver receiver(o);
  plat::setUsbHost(&receiver);
  auto worker = std::async(std::launch::async, [this] { ZOLRead(works); });
  // The worker waits up to 10 s for three lines, so the unplug comes while streaming is already
  // under way.
  const uint64_t until = plat::nowMs() + 10000;
  while (lines().size() < 3 && plat::nowMs() < until) plat::sleepMs(5);
  ASSERT_GE(lines().size(), 3u);
  receiver.unplugAfter(0);
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(log.contains("CB result: Nodevice", LogLevel::Err));
  // After the unplug, resubmitting a transfer fails and the worker ends without leaving transfers
  // in flight.
  EXPECT_TRUE(log.contains("libusb_submit_transfer failed (-4)  ZOLRead:", LogLevel::Err));
  EXPECT_TRUE(log.contains("ZOLRead Operations end"));
  EXPECT_FALSE(log.contains("transfers still in flight"));
  expectEnded();
}

TEST_F(ReceiverWorkerTest, ClearingEnableFftOrStoppingTheStationEndsTheStreamPromptly) {
  for (const char* how : {"EnableFFT", "running"}) {
    SetUp();
    log.clear();
    // A paced receiver keeps transfers pending when the stop comes, so their cancellation is part
    // of what is tested.
    UsbReceiver receiver;  // paced
    plat::setUsbHost(&receiver);
    auto worker = std::async(std::launch::async, [this] { ZOLRead(works); });
    const uint64_t until = plat::nowMs() + 10000;
    while (receiver.transfersDelivered() < 2 && plat::nowMs() < until) plat::sleepMs(5);
    ASSERT_GE(receiver.transfersDelivered(), 2);
    if (std::string(how) == "EnableFFT")
      setup.EnableFFT = '0';
    else
      works.running = 0;
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(5)), std::future_status::ready) << how;
    // The transfers still in flight were cancelled and came back before the end.
    EXPECT_FALSE(log.contains("transfers still in flight")) << how;
    EXPECT_TRUE(log.contains("ZOLRead Operations end")) << how;
    if (std::string(how) == "EnableFFT") {
      expectEnded();
    } else {
      // The station's own stop is no failure of the receiver.
      EXPECT_FALSE(ExistError(works, 5));
      // Stopping the station through running leaves EnableFFT as it was, unlike clearing
      // EnableFFT.
      EXPECT_EQ(setup.EnableFFT.load(), '1');
    }
    // SetUp does not set running, so it is restored here for the next pass.
    works.running = 1;
  }
}

}  // namespace
}  // namespace varno::test
