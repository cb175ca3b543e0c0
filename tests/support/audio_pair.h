#pragma once
// Remote audio between two stations on loopback, in one process: the server
// captures bursts of a 1 kHz tone from the simulated sound interface (mono,
// spread to stereo) and the client plays them on its own. The client's played
// stream is read back from the simulated interface's record, on the monotonic
// timeline both interfaces share, so the delay of every burst is known.
// Used by the pair's audio test and by bench/audio.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varno::test {

constexpr int kAudioRate = 48000;
constexpr int kToneBurst = 2400;      // 50 ms of tone
constexpr int kToneInterval = 24000;  // every 500 ms
constexpr int kToneAmplitude = 16384;

// What a simulated interface played: interleaved stereo on its timeline.
struct Played {
  std::vector<int16_t> samples;
  long long origin = 0;  // absolute frame (monotonic clock x rate) of the first frame
  size_t frames() const { return samples.size() / 2; }
};
Played readPlayed(const std::string& recordFile);

// Frames at which a burst begins: a loud sample after at least 100 ms of quiet.
std::vector<size_t> burstOnsets(const Played& p);
// Frames from a burst's capture to its playing (bursts start on multiples of kToneInterval).
long long burstDelay(const Played& p, size_t onset);
// Share of the left channel's power at hz over n frames from `at` (Goertzel).
double toneShare(const Played& p, size_t at, size_t n, double hz);

struct AudioPairRun {
  bool connected = false;
  Played played;        // by the client
  int audioPeriod = 0;  // frames per period
  size_t underruns = 0;
  bool workerFailed = false;  // th_leggi or th_scrivi ended with its warning
  double cpuSeconds = 0;      // the process's processor time while the audio streamed
};

// Streams for `seconds` from a connected pair; bitRate 0 is raw PCM. `dir` holds the files.
AudioPairRun runAudioPair(const std::string& dir, int bitRate, double seconds);

}  // namespace varno::test
