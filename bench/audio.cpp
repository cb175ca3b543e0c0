// Remote audio of the pair on loopback, in one process, on the simulated
// sound interface: the delay from the capture of a tone burst on the server to
// its playing on the client (capture period + Opus + socket + playback queue),
// Opus at 64 kbit/s and raw, against the sound devices alone (the same capture
// read and written straight to a playback device); and the processor time per
// second of audio of one station's Opus encode and decode (both directions),
// against the raw path's framing and copying of the same audio.
#include <alsa/asoundlib.h>
#include <opus/opus.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log.h"
#include "remote/audio.h"
#include "remote/frames.h"
#include "sim/sound_card.h"
#include "tests/support/audio_pair.h"
#include "tests/support/test_support.h"

namespace varno {
namespace {

using test::kAudioRate;

constexpr int kPeriod = 480;  // the station's default: 10 ms
constexpr double kStreamSeconds = 5.0;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double burstDelaysMs(const test::Played& p) {
  std::vector<double> ms;
  for (size_t at : test::burstOnsets(p)) ms.push_back(test::burstDelay(p, at) * 1000.0 / kAudioRate);
  return median(ms);
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The devices alone: capture periods read and written straight to playback,
// with the station's period and playback start cushion.
double directLoopMs(const std::string& dir) {
  const std::string played = dir + "/direct.raw", config = dir + "/direct.conf";
  sim::writeSoundCardConfig(config, dir + "/hw.raw",
                            "pcm.tone_in { type varnosim signal \"pulses\" amplitude " +
                                std::to_string(test::kToneAmplitude) + " burst " + std::to_string(test::kToneBurst) +
                                " interval " + std::to_string(test::kToneInterval) + " }\n" +
                                "pcm.direct_out { type varnosim record \"" + played + "\" }\n");
  sim::useSoundCardConfig(config);
  snd_pcm_t *in = nullptr, *out = nullptr;
  if (snd_pcm_open(&in, "tone_in", SND_PCM_STREAM_CAPTURE, 0) < 0 ||
      snd_pcm_open(&out, "direct_out", SND_PCM_STREAM_PLAYBACK, 0) < 0)
    return 0;
  // A 40 ms capture latency gives 10 ms periods.
  snd_pcm_set_params(in, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kAudioRate, 1, 40000);
  snd_pcm_set_params(out, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kAudioRate, 1, 213333);
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_sw_params_current(out, sw);
  snd_pcm_sw_params_set_start_threshold(out, sw, 2 * kPeriod);
  snd_pcm_sw_params(out, sw);
  std::vector<int16_t> buf(2 * kPeriod);
  snd_pcm_start(in);
  for (int i = 0; i < static_cast<int>(kStreamSeconds * kAudioRate / kPeriod); ++i) {
    if (snd_pcm_readi(in, buf.data(), kPeriod) != kPeriod) snd_pcm_prepare(in), snd_pcm_start(in);
    spreadMonoToStereo(buf.data(), kPeriod);
    if (snd_pcm_writei(out, buf.data(), kPeriod) == -EPIPE) snd_pcm_prepare(out);
  }
  snd_pcm_drain(out);
  snd_pcm_close(out);
  snd_pcm_close(in);
  return burstDelaysMs(test::readPlayed(played));
}

// Ten seconds of a 1 kHz tone in stereo periods.
std::vector<std::vector<int16_t>> tonePeriods() {
  std::vector<std::vector<int16_t>> periods(1000, std::vector<int16_t>(2 * kPeriod));
  size_t n = 0;
  for (auto& p : periods)
    for (int i = 0; i < kPeriod; ++i, ++n)
      p[2 * i] = p[2 * i + 1] =
          static_cast<int16_t>(test::kToneAmplitude * std::sin(2 * M_PI * 1000.0 * n / kAudioRate));
  return periods;
}

// Processor time per second of audio, as a percentage of one core.
struct CodecCost {
  double opus = 0, raw = 0;
};

CodecCost codecCost() {
  const auto periods = tonePeriods();
  const double audioSeconds = periods.size() * kPeriod / static_cast<double>(kAudioRate);
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(kAudioRate, 2, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
  OpusDecoder* dec = opus_decoder_create(kAudioRate, 2, &err);
  std::vector<uint8_t> packet(4 * kPeriod);
  std::vector<int16_t> decoded(2 * kPeriod);
  CodecCost cost;
  double t0 = threadCpuSeconds();
  int failures = 0;
  for (const auto& p : periods) {
    int len = opus_encode(enc, p.data(), kPeriod, packet.data(), static_cast<opus_int32>(packet.size()));
    std::vector<uint8_t> f = audioFrame(packet.data(), static_cast<uint32_t>(std::max(len, 0)));
    failures += opus_decode(dec, f.data() + frame::kAudioHeader, len, decoded.data(), kPeriod, 0) != kPeriod;
  }
  if (failures) std::fprintf(stderr, "audio: %d periods did not decode\n", failures);
  cost.opus = (threadCpuSeconds() - t0) / audioSeconds * 100;
  t0 = threadCpuSeconds();
  for (const auto& p : periods) {
    std::vector<uint8_t> f = audioFrame(reinterpret_cast<const uint8_t*>(p.data()), 4 * kPeriod);
    std::memcpy(decoded.data(), f.data() + frame::kAudioHeader, 4 * kPeriod);
  }
  cost.raw = (threadCpuSeconds() - t0) / audioSeconds * 100;
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  return cost;
}

int run() {
  plat::setTraceToStderr(false);
  test::TempDir dir;
  const double direct = directLoopMs(dir.path());
  const test::AudioPairRun opus = test::runAudioPair(dir.path(), 64000, kStreamSeconds);
  const double opusMs = burstDelaysMs(opus.played);
  const test::AudioPairRun raw = test::runAudioPair(dir.path(), 0, kStreamSeconds);
  const double rawMs = burstDelaysMs(raw.played);
  if (!opus.connected || !raw.connected || direct <= 0) {
    std::fprintf(stderr, "audio: the pair or the devices did not run\n");
    return 1;
  }
  const CodecCost cost = codecCost();
  std::printf("audio added latency opus 64 kbit/s: %.1f ms  (ratio %.2f vs devices alone %.1f ms)\n", opusMs,
              opusMs / direct, direct);
  std::printf("audio added latency raw: %.1f ms  (ratio %.2f vs devices alone %.1f ms)\n", rawMs, rawMs / direct,
              direct);
  std::printf("audio opus encode+decode cpu: %.2f %% of one core  (ratio %.1f vs raw framing and copy %.3f %%)\n",
              cost.opus, cost.opus / cost.raw, cost.raw);
  const double opusPair = opus.cpuSeconds / kStreamSeconds * 100, rawPair = raw.cpuSeconds / kStreamSeconds * 100;
  std::printf("audio pair process cpu opus 64 kbit/s: %.2f %% of one core  (ratio %.2f vs raw pair %.2f %%)\n",
              opusPair, opusPair / rawPair, rawPair);
  std::printf("audio underruns in %.0f s: opus %zu, raw %zu\n", kStreamSeconds, opus.underruns, raw.underruns);
  return 0;
}

}  // namespace
}  // namespace varno

int main() { return varno::run(); }
