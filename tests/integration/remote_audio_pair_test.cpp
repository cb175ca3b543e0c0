// Two stations of the remote pair on loopback: a 1 kHz tone captured on the
// server (mono, spread to stereo) is played by the client within the bound of
// the playback queue's flow control, Opus-compressed and raw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/audio_pair.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

struct Case {
  const char* name;
  int bitRate;  // 0 = raw PCM
};

class AudioPair : public ::testing::TestWithParam<Case> {};

TEST_P(AudioPair, ToneCapturedOnTheServerIsPlayedByTheClientWithinTheFlowBound) {
  TempDir dir;
  const AudioPairRun run = runAudioPair(dir.path(), GetParam().bitRate, 2.5);
  ASSERT_TRUE(run.connected);
  EXPECT_FALSE(run.workerFailed);
  const Played& p = run.played;
  const std::vector<size_t> bursts = burstOnsets(p);
  ASSERT_GE(bursts.size(), 3u) << "bursts arrived; frames played " << p.frames();

  std::vector<long long> delays;
  std::string listed;
  for (size_t at : bursts) {
    delays.push_back(burstDelay(p, at));
    listed += ' ' + std::to_string(delays.back());
  }
  std::printf("burst delays (frames):%s; underruns %zu\n", listed.c_str(), run.underruns);
  // The queue is held to 4800 frames; on top come the capture period, the
  // playback device's start cushion and the time on the wire. A burst caught
  // in a stall of this busy machine may come later: the typical one may not.
  std::sort(delays.begin(), delays.end());
  EXPECT_LE(delays[delays.size() / 2], 4800 + 4 * run.audioPeriod);
  // Each whole burst is the tone, unless an underrun in such a stall cut a gap into it.
  size_t whole = 0, clean = 0;
  for (size_t at : bursts) {
    if (at + kToneBurst > p.frames()) continue;  // the stop cut the capture of the last one
    ++whole;
    clean += toneShare(p, at + 240, kToneBurst - 960, 1000.0) > 0.9;
  }
  EXPECT_GE(clean, 2u);
  EXPECT_GT(2 * clean, whole) << clean << " of " << whole << " bursts are a clean 1 kHz tone";
  if (GetParam().bitRate == 0) {
    // Raw PCM carries the mono capture spread to two equal channels, bit for bit.
    size_t differing = 0;
    for (size_t i = 0; i < p.frames(); ++i) differing += p.samples[2 * i] != p.samples[2 * i + 1];
    EXPECT_EQ(differing, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(RemoteAudio, AudioPair, ::testing::Values(Case{"Opus64k", 64000}, Case{"Raw", 0}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace varno::test
