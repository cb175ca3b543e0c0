// The bit-serial link to the front-panel micro: the station's side of the
// exchange against the simulated micro on the simulated GPIO lines, and the
// GPIO worker's scheduling of the mailbox and the supply polls.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "main/station.h"
#include "platform/clock.h"
#include "platform/gpio.h"
#include "platform/log.h"
#include "station/workers.h"
#include "station/works.h"
#include "tests/support/test_support.h"
#include "ui/input.h"

namespace varno::test {
namespace {

using plat::LogLevel;

bool waitFor(const std::function<bool()>& done, unsigned ms = 5000) {
  for (unsigned t = 0; t < ms; t += 10) {
    if (done()) return true;
    plat::sleepMs(10);
  }
  return done();
}

TEST(PanelMicro, PollsAnswerTheirReadingsAndRequestsAreTaken) {
  SimStation station;
  // Data and clock lines as outputs, as the GPIO worker sets them up.
  sim::SimGpioBlock& gpio = station.sim().gpio();
  gpio.map()[0] = (1u << (kMicroDataLine * 3)) | (1u << (kMicroClockLine * 3));
  gpio.written(0);
  sim::PanelMicro& micro = station.sim().panel()->micro();
  micro.supplyAmp = 0xFF;  // all bits set: the marker bits before it must not leak in
  const struct {
    uint8_t command;
    uint8_t reply;
    const char* report;
  } cases[] = {{0xD0, 0x12, "micro D0 version"},    {0xD1, 141, "micro D1 12 V"},
               {0xD2, 177, "micro D2 15 V"},        {0xD3, 0xFF, "micro D3 amplifier supply"},
               {0xC5, 0, "micro C5 request"},       {0x85, 0, "micro 85 request"},
               {0x5A, 0, "micro 5A unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(exchangeWithMicro(c.command), c.reply) << std::hex << int(c.command);
    EXPECT_NE(readFile(station.host("/sim/panel.log")).find(c.report), std::string::npos) << c.report;
  }
}

TEST(PanelMicro, WorkerCarriesTheMailboxAndThePolls) {
  SimStation station;
  Works& w = station.works();
  w.running = 1;
  w.tinyCmdCur = 255;
  w.tinyCmd = 0xB5;
  w.fwUpdateFlags = 0x01;
  std::thread worker([&w] { GPIO(w); });
  EXPECT_TRUE(waitFor([&] { return w.tinyCmd == 0; }));
  // With the buttons at rest the four polls go out one every two seconds.
  EXPECT_TRUE(waitFor([&] { return w.tinyReply[3] == 163 && w.tinyReply[0] == 0x12; }, 15000));
  EXPECT_EQ(w.paVoltAdc, 163);
  EXPECT_EQ(w.tinyReply[1], 141);
  EXPECT_EQ(w.tinyReply[2], 177);
  sim::SimGpioBlock& gpio = station.sim().gpio();
  EXPECT_FALSE(gpio.outputHigh(kFwUpdateLine)) << "low while a firmware update is armed";
  EXPECT_TRUE(gpio.outputHigh(kAliveLine));
  w.fwUpdateFlags = 0;
  EXPECT_TRUE(waitFor([&] { return gpio.outputHigh(kFwUpdateLine); }));
  w.running = 0;
  worker.join();
  const std::string log = readFile(station.host("/sim/panel.log"));
  EXPECT_NE(log.find("micro B5 request"), std::string::npos);
  EXPECT_LT(log.find("micro B5"), log.find("micro D1")) << "a posted request goes before the polls";
}

// Counts the station's register writes: each loop of the worker drives its alive line.
class WriteCounter final : public sim::GpioDevice {
 public:
  void linesChanged(sim::SimGpioBlock&) override { ++writes; }
  std::atomic<int> writes{0};
};

TEST(PanelMicro, AtRestTheWorkerSleepsUntilAPostWakesIt) {
  plat::LogCapture log;
  sim::SimOptions options;
  options.noSim = {"panel"};
  SimStation station(options);
  WriteCounter counter;
  station.sim().gpio().attach(&counter);
  Works& w = station.works();
  w.running = 1;
  w.tinyCmdCur = 255;
  std::thread worker([&w] { GPIO(w); });
  // The first supply poll goes out at once; then nothing is due for a while.
  ASSERT_TRUE(waitFor([&] { return w.tinyPollIdx == 1; }));
  plat::sleepMs(100);
  const int before = counter.writes;
  plat::sleepMs(500);
  EXPECT_LT(counter.writes - before, 5) << "no loop while every button is at rest";
  EXPECT_TRUE(log.contains("GPIO buttons: woken by line edges", LogLevel::Info));

  // Each post wakes the worker, so the second one finds the mailbox empty in time.
  postTinyCmd(w, kTinySplash);
  postTinyCmd(w, kTinyRemoteOn);
  EXPECT_TRUE(waitFor([&] { return log.contains("CMD TINY 95"); }, 3000));
  EXPECT_TRUE(log.contains("CMD TINY b5"));
  EXPECT_FALSE(log.contains("dropped"));
  w.running = 0;
  worker.join();
  station.sim().gpio().attach(nullptr);
}

// A register block that cannot be reached: no device, or one that cannot be mapped.
class UnreachableBlock final : public plat::GpioBlock {
 public:
  explicit UnreachableBlock(int mapErrno) : mapErrno_(mapErrno) {}
  volatile uint32_t* map() override { return nullptr; }
  int mapErrno() const override { return mapErrno_; }

 private:
  int mapErrno_;
};

// Started as the station starts it, in its worker slot, the worker that cannot
// reach the registers ends the process with its status and message.
TEST(GpioWorkerDeathTest, UnreachableRegistersEndTheProcessWithTheirStatus) {
  const struct {
    int mapErrno;
    int status;
    const char* message;
  } cases[] = {{0, 8, "can't open /dev/mem"}, {ENOMEM, 255, "mmap error 12"}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string log = dir.path() + "/varno.log";
    EXPECT_EXIT(
        {
          plat::setLogFile(log);
          UnreachableBlock block(c.mapErrno);
          plat::setGpioBlock(&block);
          auto w = std::make_unique<Works>();
          w->running = 1;
          thrGPIO.start([&w] { GPIO(*w); });
          for (;;) plat::sleepMs(1000);
        },
        ::testing::ExitedWithCode(c.status), "")
        << c.message;
    EXPECT_NE(readFile(log).find(c.message), std::string::npos) << readFile(log);
  }
}

}  // namespace
}  // namespace varno::test
