// Remote audio on one station: mono spreading, the USB probes through the
// simulated shell, what the playback side does with hostile frames, and the
// capture and playback workers on the simulated sound interface when it
// cannot be opened or leaves the USB bus.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "link/errors.h"
#include "main/station.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/audio.h"
#include "station/workers.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

using plat::LogCapture;

sim::SimOptions quietBus() {
  sim::SimOptions o;
  o.quick = true;
  o.noSim = {"amp", "extio", "cat817", "catport", "panel", "usb"};
  return o;
}

// Waits until pred holds or about ten seconds pass.
template <typename Pred>
bool eventually(Pred pred, unsigned ms = 10000) {
  for (unsigned waited = 0; waited < ms; waited += 10) {
    if (pred()) return true;
    plat::sleepMs(10);
  }
  return pred();
}

const char* kBusWithoutSound =
    "Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub\n"
    "Bus 001 Device 005: ID 6b2d:0d41 ZOL receiver\n";

TEST(RemoteAudio, MonoSamplesAreSpreadToBothChannels) {
  struct Case {
    std::vector<int16_t> mono;
    std::vector<int16_t> stereo;
  } const cases[] = {
      {{1, 2, 3}, {1, 1, 2, 2, 3, 3}},
      {{-32768, 32767}, {-32768, -32768, 32767, 32767}},
      {{7}, {7, 7}},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> buf(c.mono.size() * 2, 0x5555);
    std::copy(c.mono.begin(), c.mono.end(), buf.begin());
    spreadMonoToStereo(buf.data(), c.mono.size());
    EXPECT_EQ(buf, c.stereo);
  }
}

TEST(RemoteAudio, SoundInterfaceIsFoundOnTheSimulatedUsbBus) {
  SimStation st(quietBus());
  LogCapture log;
  EXPECT_EQ(VerifyAudioZOL(st.works()), 1);
  EXPECT_EQ(Get_AudioZOL(st.works()), 1);
  EXPECT_TRUE(log.contains("----------------- Bus 001 Device 004: ID 0d8c:01af", plat::LogLevel::Trace));

  writeFile(st.root() + "/sim/lsusb", kBusWithoutSound);
  EXPECT_EQ(VerifyAudioZOL(st.works()), 0);
  EXPECT_EQ(Get_AudioZOL(st.works()), 0);

  st.sim().shell().setResult("lsusb", 1);  // the pipe cannot be opened
  EXPECT_EQ(VerifyAudioZOL(st.works()), 0);
  EXPECT_EQ(Get_AudioZOL(st.works()), 0);
  EXPECT_TRUE(log.contains("Error opening pipe.", plat::LogLevel::Trace));
}

// A station whose playback worker has its device open and a peer "connected".
class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    Works& w = st.works();
    w.setup->EnableWrite = '1';
    w.wsConnected = 1;
    worker = std::thread([&w] { th_scrivi(w); });
    ASSERT_TRUE(eventually([&] { return w.audioReady.load() == 1; })) << "the playback device opened";
  }
  void TearDown() override {
    st.works().running = 0;
    wakeAudioWorkers();
    if (worker.joinable()) worker.join();
  }
  SimStation st{quietBus()};
  std::thread worker;
};

TEST_F(Playback, OpusPacketsThatDoNotDecodeArePlayedAsSilence) {
  Works& w = st.works();
  int err = 0;
  w.opusDec = opus_decoder_create(48000, 2, &err);
  ASSERT_EQ(err, OPUS_OK);
  w.audioCompress = 64000;
  LogCapture log;
  // A code-3 packet that claims more frames than it carries, an empty one, and
  // a valid 20 ms packet that does not fit a 10 ms period.
  const std::vector<std::vector<uint8_t>> hostile = {{0xFF, 0xFF, 0x01}, {}, {0x00}};
  const size_t periodBytes = static_cast<size_t>(w.audioPeriod) * 4;
  for (const auto& packet : hostile) {
    std::memset(w.playBuf, 0x7F, periodBytes);
    EXPECT_TRUE(playRemoteAudio(w, packet.data(), static_cast<uint32_t>(packet.size())));
    EXPECT_EQ(std::count(w.playBuf, w.playBuf + periodBytes, 0), static_cast<std::ptrdiff_t>(periodBytes))
        << "a period of silence is played for the packet of " << packet.size() << " bytes";
  }
  EXPECT_GE(log.count("decode failed"), 1u);
  st.works().running = 0;
  wakeAudioWorkers();
  worker.join();
  opus_decoder_destroy(w.opusDec);
  w.opusDec = nullptr;
}

TEST_F(Playback, RawAudioIsWrittenAndTheQueueStaysWithinTheBound) {
  Works& w = st.works();
  w.audioCompress = 0;
  std::vector<uint8_t> period(static_cast<size_t>(w.audioPeriod) * 4, 0x10);
  // Far more audio than real time: the flow control drops what piles up.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(playRemoteAudio(w, period.data(), static_cast<uint32_t>(period.size())));
  std::lock_guard<std::mutex> lock(w.playMutex);
  snd_pcm_sframes_t queued = static_cast<snd_pcm_sframes_t>(w.playAvailStart) - snd_pcm_avail(w.pcmOut);
  EXPECT_LE(queued, 4800 + w.audioPeriod);
}

TEST(RemoteAudio, CaptureDeviceIsTriedAHundredTimesBeforeTheWarning) {
  SimStation st(quietBus());
  Works& w = st.works();
  std::snprintf(w.setup->AudioIn, sizeof w.setup->AudioIn, "no_such_card");
  w.setup->EnableRead = '1';
  w.errorsMasked = 0;
  w.audioReady = 1;  // the playback side, which the capture's failure leaves alone
  LogCapture log;
  th_leggi(w);
  EXPECT_EQ(log.count("QOB 2 audio in no_such_card"), 100u);
  EXPECT_TRUE(log.contains("QOB 3 audio in no_such_card", plat::LogLevel::Trace));
  EXPECT_TRUE(log.contains("cannot open capture audio device 'no_such_card'", plat::LogLevel::Err));
  EXPECT_TRUE(log.contains("after 100/10", plat::LogLevel::Err));
  EXPECT_TRUE(ExistError(w, 9));
  EXPECT_EQ(w.setup->EnableRead.load(), '0');
  EXPECT_EQ(w.remoteRestart.load(), 1);
  EXPECT_EQ(w.pcmIn, nullptr);
  EXPECT_EQ(w.audioReady.load(), 1);
}

TEST(RemoteAudio, VanishedSoundInterfaceEndsBothWorkersAndTheErrorKeyRestartsThem) {
  SimStation st(quietBus());
  Works& w = st.works();
  w.remoteOn = 1;
  w.errorsMasked = 0;
  w.setup->EnableRead = '1';
  w.setup->EnableWrite = '1';
  StartThreadAudioRead(w);
  StartThreadAudioWrite(w);
  ASSERT_TRUE(eventually([&] { return w.audioReady.load() == 1 && w.pcmIn != nullptr; }));

  LogCapture log;
  writeFile(st.root() + "/sim/lsusb", kBusWithoutSound);
  ASSERT_TRUE(eventually([&] { return thrLeggi.running() == 0 && thrScrivi.running() == 0; }));
  EXPECT_TRUE(ExistError(w, 9));
  EXPECT_TRUE(ExistError(w, 10));
  EXPECT_TRUE(log.contains("th_leggi ERR", plat::LogLevel::Trace));
  EXPECT_TRUE(log.contains("th_scrivi ERR", plat::LogLevel::Trace));
  EXPECT_EQ(w.setup->EnableRead.load(), '0');
  EXPECT_EQ(w.setup->EnableWrite.load(), '0');
  EXPECT_EQ(w.audioReady.load(), 0);
  EXPECT_EQ(w.playBuf, nullptr);
  EXPECT_EQ(w.pcmOut, nullptr);
  EXPECT_EQ(w.remoteRestart.load(), 1);

  // The interface is back; the error-reset key starts both workers again (the
  // rest of the remote group is left running here).
  std::remove((st.root() + "/sim/lsusb").c_str());
  w.setup->EnableCAT = '1';
  w.setup->EnableFFT = '1';
  GPIO_Errori(w);
  EXPECT_EQ(w.setup->EnableRead.load(), '1');
  EXPECT_EQ(w.setup->EnableWrite.load(), '1');
  EXPECT_TRUE(eventually([&] { return w.audioReady.load() == 1 && w.pcmIn != nullptr; }));

  w.running = 0;
  wakeAudioWorkers();
  thrLeggi.join();
  thrScrivi.join();
  EXPECT_EQ(w.pcmIn, nullptr);
  EXPECT_EQ(w.pcmOut, nullptr);
}

}  // namespace
}  // namespace varno::test
