// Start-up, the worker table, the remote group and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "link/command_ring.h"
#include "main/network.h"
#include "main/station.h"
#include "main/update.h"
#include "platform/clock.h"
#include "platform/fbdev.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "remote/wsocket.h"
#include "sim/seed.h"
#include "station/workers.h"
#include "station/works.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "ui/input.h"

namespace varno::test {
namespace {

using plat::LogLevel;

// Collects the codes posted to the front-panel micro, as the GPIO worker would.
class TinyCmdReader {
 public:
  explicit TinyCmdReader(Works& w) : works_(w), thread_([this] { run(); }) {}
  ~TinyCmdReader() {
    stop_ = true;
    thread_.join();
  }
  // The codes taken so far, once the last one posted has been taken.
  std::vector<uint8_t> codes() {
    while (works_.tinyCmd.load() != 0) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
  }

 private:
  void run() {
    while (!stop_) {
      if (uint8_t code = works_.tinyCmd.load()) {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.push_back(code);
        works_.tinyCmd = 0;
      }
      std::this_thread::yield();
    }
  }
  Works& works_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<uint8_t> codes_;
  std::thread thread_;
};

size_t countWrites(SimStation& s) {
  auto cmds = s.sim().shell().commands();
  return static_cast<size_t>(std::count(cmds.begin(), cmds.end(), "mount -o remount defaults,rw /opt/set"));
}

TEST(Station, InitGlobalVarDefaults) {
  SimStation s;
  Works& w = s.works();
  EXPECT_EQ(w.running, 1);
  EXPECT_EQ(w.modelVariant, 0xff);
  EXPECT_EQ(w.tcpPort, 6666);
  EXPECT_EQ(w.wsSock, -1);
  EXPECT_EQ(w.freq, 14070000u);
  EXPECT_EQ(w.thrPwin, 4095);
  EXPECT_EQ(w.thrRefl, 1500);
  EXPECT_EQ(w.thrCurrent, 3700);
  EXPECT_EQ(w.tinyCmdCur, 0xB0);
  EXPECT_EQ(w.bandIdx, -1);
  EXPECT_EQ(w.antCfgIdx, -1);
  EXPECT_EQ(w.errorsMasked, 1);
  EXPECT_EQ(w.bypassState, 1);
  EXPECT_EQ(w.fanPercentSent, -1);
  EXPECT_DOUBLE_EQ(w.pwrMultiplier, 1.0);
  EXPECT_EQ(w.setup->AutoTuneTipo, '0');
}

TEST(Station, InitMicroCmdQueuesTheStartUpListInOrder) {
  SimStation s;
  plat::LogCapture log;
  InitMicroCmd(s.works());
  std::vector<int> queued;
  while (!cmdRingEmpty(s.works())) queued.push_back(cmdRingPop(s.works()));
  // 22 (the band thresholds): the band index was reset, so the threshold search sends them.
  EXPECT_EQ(queued, (std::vector<int>{0, 36, 37, 38, 43, 17, 22, 23, 21, 7, 12, 11, 24, 33, 34, 13, 32, 42}));
  EXPECT_EQ(s.works().fanPercent, 100);
  EXPECT_EQ(s.works().fanPercentSent, 100);
  EXPECT_TRUE(log.contains("Init CRT ... \n", LogLevel::Trace));
}

TEST(Station, PostWithoutGpioWorkerDoesNotWait) {
  SimStation s;
  s.setup().EnableGPIO = '0';
  s.works().tinyCmd = 0x11;  // nobody would ever empty it
  postTinyCmd(s.works(), kTinyRemoteOn);
  EXPECT_EQ(s.works().tinyCmd, 0x11);
}

TEST(Station, PostToADeadGpioWorkerGivesUp) {
  SimStation s;
  s.works().tinyCmd = 0x11;
  plat::LogCapture log;
  postTinyCmd(s.works(), kTinyRemoteOn);
  EXPECT_TRUE(log.contains("front panel micro busy: code 95 dropped", LogLevel::Err));
}

// A worker flag that goes off and on again before the worker looked at it:
// the second start must not give the port a second reader.
TEST(WorkerSlot, AStartWhileItsWorkerRunsRunsWhenThatWorkerEnded) {
  WorkerSlot slot("SlotTest");
  std::atomic<bool> release{false};
  std::atomic<int> inside{0}, mostInside{0};
  std::vector<char> order;
  std::mutex orderMutex;
  auto body = [&](char name) {
    return [&, name] {
      const int now = ++inside;
      mostInside = std::max(mostInside.load(), now);
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(name);
      }
      --inside;
    };
  };
  ASSERT_TRUE(slot.start(body('a')));
  ASSERT_TRUE(pollUntil([&] { return inside == 1; }));
  ASSERT_TRUE(slot.start(body('b')));
  ASSERT_TRUE(slot.start(body('c')));  // replaces b: one start is enough to bring the worker back
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(slot.running(), 1);
  release = true;
  EXPECT_TRUE(slot.join());
  EXPECT_EQ(mostInside, 1);
  EXPECT_EQ(order, (std::vector<char>{'a', 'c'}));
  EXPECT_EQ(slot.running(), 0);
}

// Site programs asked for from a key or by the peer run apart from the key
// dispatch: a hung one holds neither the keys nor the peer's frames, and the
// orderly stop ends it.
TEST(SitePrograms, AHungProgramLeavesItsCallerFree) {
  SimStation s;
  Works& w = s.works();
  std::filesystem::create_directories(s.host("/sim/hang"));
  std::filesystem::create_directories(s.host("/etc/network"));
  writeFile(s.host("/etc/network/interfaces"), "address 192.168.1.50\n");
  ASSERT_EQ(ReadLanParam(), 0);
  struct Case {
    const char* program;  // its first word, path left out
    std::function<void()> ask;
    WorkerSlot& slot;
  };
  const Case cases[] = {
      {"getpack.sh",
       [&w] {
         w.fwUpdateFlags = 0x08;
         w.updateFlag = 1;
         confirmUiUpdate(w);
       },
       thrUiInstaller},
      {"sshshell", [&w] { RemoteConnection(w); }, thrSupportShell},
      {"sudo", [&w] { EXPECT_EQ(SaveLanParam(w), 0); }, thrLanRestart},
  };
  for (const Case& c : cases) {
    writeFile(s.host("/sim/hang/") + c.program, "");
    c.ask();
    EXPECT_TRUE(pollUntil([&] { return s.sim().shell().hanging() == 1; })) << c.program;
    EXPECT_EQ(c.slot.running(), 1) << c.program << ": the caller waited for it";
    plat::endShellCommands();
    c.slot.join();
    std::filesystem::remove(s.host("/sim/hang/") + c.program);
  }
  w.running = 0;
  thDebug.join();  // the network restart's connection refresh
}

TEST(Station, StartThreadCommRemoteTwiceStartsTheGroupOnce) {
  SimStation s;
  TinyCmdReader reader(s.works());
  plat::LogCapture log;
  StartThreadCommRemote(s.works());
  StartThreadCommRemote(s.works());
  for (const char* start : {"Th_scrivi start\n", "Th_leggi start\n", "Cat.c start\n"})
    EXPECT_EQ(log.count(start), 1u) << start;
  EXPECT_EQ(thrFFT.running(), 1);
  EXPECT_EQ(countWrites(s), 2u);
  for (auto* flag : {&s.setup().EnableWrite, &s.setup().EnableRead, &s.setup().EnableCAT, &s.setup().EnableFFT})
    EXPECT_EQ(flag->load(), '1');
  ExitThreadRemote(s.works());
  for (WorkerSlot* slot : {&thrScrivi, &thrLeggi, &thrCat, &thrFFT}) {
    slot->join();
    EXPECT_EQ(slot->running(), 0) << slot->name();
  }
  EXPECT_EQ(reader.codes(), (std::vector<uint8_t>{kTinyRemoteOn, kTinyRemoteOn, kTinyRemoteOff}));
}

TEST(Station, ExitThreadRemoteWithNothingRunningStillSavesAndPosts) {
  SimStation s;
  TinyCmdReader reader(s.works());
  plat::LogCapture log;
  ExitThreadRemote(s.works());
  EXPECT_EQ(countWrites(s), 1u);
  EXPECT_EQ(reader.codes(), std::vector<uint8_t>{kTinyRemoteOff});
  EXPECT_TRUE(log.contains(">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP \n", LogLevel::Trace));
}

// Whole start-up and shutdown in this process, on simulated hardware.
class Boot : public ::testing::Test {
 protected:
  void boot(const std::string& setupText) {
    writeFile(root.host("/opt/set/setup.txt"), setupText);
    // The station finds its pictures in its working directory.
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(sim::workingDirectory(root.root()));
    auto works = std::make_unique<Works>();
    status = runStation(*works, [](Works& w) { w.running = 0; });
    std::filesystem::current_path(cwd);
    setupAfter = readFile(root.host("/opt/set/setup.txt"));
  }
  SimStation root;  // the root and the simulated hardware; runStation wires its own record
  plat::LogCapture log;
  int status = -1;
  std::string setupAfter;
};

TEST_F(Boot, DefaultStartAndOrderedShutdown) {
  boot("");
  EXPECT_EQ(status, 0);
  std::vector<std::string> joins;
  for (const plat::LogLine& l : log.lines())
    if (l.text.rfind("Communicator joined", 0) == 0) joins.push_back(l.text);
  // No antenna file: bank 1 works in mode 1 (EXT IO), which stops the serial CAT worker.
  EXPECT_EQ(joins, (std::vector<std::string>{"Communicator joined Key end", "Communicator joined Wsocket end",
                                             "Communicator joined Serial end",
                                             "Communicator joined Linear end", "Communicator joined Time end",
                                             "Communicator joined GPIO end"}));
  EXPECT_TRUE(log.contains("Communicator operations end", LogLevel::Info));
  EXPECT_TRUE(log.contains("Closed!\n", LogLevel::Trace));
}

TEST_F(Boot, ClosingScreenShowsTheStartPictureAndItsMessage) {
  boot("");
  uint32_t width = 0, height = 0;
  const std::vector<uint8_t> picture = readRgb(std::string(VARNO_SOURCE_DIR) + "/assets/start.png", width, height);
  ASSERT_EQ(width, 800u);
  ASSERT_EQ(height, 480u);
  const std::vector<uint8_t>& screen = root.sim().fb().memory();  // B, G, R, 0 per pixel
  // Above the message the screen is the picture itself; the message (font 9
  // at baseline 400, white) lights up pixels on the rows just above 400.
  for (size_t pixel = 0; pixel < 360 * 800; ++pixel) {
    ASSERT_EQ(screen[pixel * 4 + 2], picture[pixel * 3]) << "pixel " << pixel;
    ASSERT_EQ(screen[pixel * 4 + 1], picture[pixel * 3 + 1]) << "pixel " << pixel;
    ASSERT_EQ(screen[pixel * 4 + 0], picture[pixel * 3 + 2]) << "pixel " << pixel;
  }
  int whiteInMessage = 0;
  for (size_t pixel = 375 * 800; pixel < 400 * 800; ++pixel)
    whiteInMessage += screen[pixel * 4] == 255 && screen[pixel * 4 + 1] == 255 && screen[pixel * 4 + 2] == 255;
  EXPECT_GT(whiteInMessage, 500);
}

TEST_F(Boot, NoSupervisorWhenEnableTimeIsZero) {
  boot("EnableTime: 0\n");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(log.contains("Communicator joined Time end"));
  EXPECT_EQ(thrTime.running(), 0);
}

TEST_F(Boot, NoWebSocketWorkerWhenWebSocketIsZero) {
  boot("WebSocket: 0\n");
  EXPECT_FALSE(log.contains(">>>>>>>>>> SOCKET"));
  EXPECT_FALSE(log.contains("Communicator joined Wsocket end"));
}

TEST_F(Boot, WebSocketTwoStartsTheClient) {
  boot("WebSocket: 2\n");
  EXPECT_TRUE(log.contains(">>>>>>>>>> SOCKET CLIENT start\n", LogLevel::Trace));
  EXPECT_TRUE(log.contains("Communicator joined Wsocket end"));
}

TEST_F(Boot, OnlyEnableFFTStartsTheWholeRemoteGroup) {
  boot("EnableFFT: 1\n");
  for (const char* line : {"EnableWrite: 1", "EnableRead: 1", "EnableCAT: 1", "EnableFFT: 1"})
    EXPECT_NE(setupAfter.find(line), std::string::npos) << line;
  // The CAT worker clears its own flag as it ends (the CAT function is then
  // marked failed), so whether its join line appears depends on when it ended.
  for (const char* join : {"Communicator joined FFT end", "Communicator joined Touch end",
                           "Communicator joined Spi end"})
    EXPECT_TRUE(log.contains(join)) << join;
  EXPECT_TRUE(log.contains("CAT serial search...")) << "the CAT worker ran";
}

class NoFrameBuffer final : public plat::FbDevice {
 public:
  bool open(const char*) override { return false; }
  bool getVarInfo(plat::FbVarInfo&) override { return false; }
  bool putVarInfo(plat::FbVarInfo&) override { return false; }
  uint32_t lineLength() override { return 0; }
  uint8_t* map(size_t) override { return nullptr; }
  void close() override {}
};

TEST_F(Boot, WithoutAFrameBufferTheStationStopsWithAMessage) {
  NoFrameBuffer none;
  plat::setFbDevice(&none);
  auto works = std::make_unique<Works>();
  EXPECT_EQ(runStation(*works), 1);
  plat::setFbDevice(&root.sim().fb());
  EXPECT_TRUE(log.contains("Unable to read framebuffer device: /dev/fb0\n", LogLevel::Err));
  EXPECT_TRUE(log.contains("the station cannot start", LogLevel::Err));
}

}  // namespace
}  // namespace varno::test
