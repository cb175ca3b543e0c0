/*
 * Runs a server and a client station in one process against the simulated sound interface, then
 * reads back what the client played, with helpers to find tone bursts in that record. runAudioPair
 * writes a sound card configuration with a pulsed tone source and a recording sink. It then starts
 * the two sockets and the capture and playback workers on threads, waits for the connection,
 * streams for the given time and stops everything before reading the record. burstOnsets locates
 * bursts in the returned Played, burstDelay turns an onset into latency through the shared origin,
 * and toneShare measures how much of a window's power lies at one frequency.
 */
#include "tests/support/audio_pair.h"

#include <opus/opus.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "remote/audio.h"
#include "remote/wsocket.h"
#include "sim/emulated_shell.h"
#include "sim/sound_card.h"
#include "tests/support/remote_station.h"
#include "tests/support/test_support.h"

namespace varno::test {

Played readPlayed(const std::string& recordFile) {
  Played p;
  const std::string bytes = readFile(recordFile);
  // Two bytes per 16-bit sample, copied in host byte order; an odd trailing byte is left out.
  p.samples.resize(bytes.size() / 2);
  std::memcpy(p.samples.data(), bytes.data(), p.samples.size() * 2);
  // The origin comes from a companion file; atoll gives 0 when that file is missing or empty.
  p.origin = std::atoll(readFile(recordFile + ".origin").c_str());
  return p;
}

std::vector<size_t> burstOnsets(const Played& p) {
  std::vector<size_t> found;
  // Counts the consecutive quiet frames before the current one.
  size_t quiet = 0;
  for (size_t i = 0; i < p.frames(); ++i) {
    // Only the left channel is checked, and a frame is loud above a quarter of the tone amplitude,
    // 4096.
    if (std::abs(p.samples[2 * i]) > kToneAmplitude / 4) {
      // A loud frame is an onset only after 4800 quiet frames (100 ms at 48 kHz), so later loud
      // samples of the same burst are not reported, and neither is a burst already sounding at the
      // start of the record.
      if (quiet >= kAudioRate / 10) found.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return found;
}

long long burstDelay(const Played& p, size_t onset) {
  // Bursts start at absolute frames that are multiples of kToneInterval, so the absolute frame
  // modulo 24000 is the frame count since capture. For example, origin 1000000 and onset 5000 give
  // 1005000 % 24000 = 21000. A delay of a whole interval or more folds back below 24000.
  return (p.origin + static_cast<long long>(onset)) % kToneInterval;
}

double toneShare(const Played& p, size_t at, size_t n, double hz) {
  // Goertzel recurrence for one frequency: w is the phase step per frame and coeff is 2cos(w).
  const double w = 2 * M_PI * hz / kAudioRate, coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0, total = 0;
  // Stops at the end of the record even when n runs past it, though n still divides the result
  // below.
  for (size_t i = at; i < at + n && i < p.frames(); ++i) {
    const double x = p.samples[2 * i];
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    total += x * x;
  }
  // Squared magnitude of the frequency bin, taken from the last two states.
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // Dividing by n times the total energy makes a full-window sine at hz give about 1 and other
  // content less; silence gives 0 instead of a division by zero.
  return total > 0 ? 2 * power / (static_cast<double>(n) * total) : 0;
}

namespace {

double processCpuSeconds() {
  timespec t{};
  // Counts the processor time of every thread in the process, so the socket, capture and playback
  // threads are included.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

AudioPairRun runAudioPair(const std::string& dir, int bitRate, double seconds) {
  AudioPairRun run;
  sim::EmulatedShell shell(dir);
  // Platform calls go to the emulated shell under dir until it is reset after the joins.
  plat::setShell(&shell);
  plat::setQuickStart(true);
  const std::string played = dir + "/client.raw";
  const std::string config = dir + "/asound.conf";
  // The server's input is a pulsed 1 kHz tone, and the client's output is recorded to client.raw,
  // which is read back at the end.
  sim::writeSoundCardConfig(config, dir + "/hw.raw",
                            "pcm.tone_in { type varnosim signal \"pulses\" frequency 1000 amplitude " +
                                std::to_string(kToneAmplitude) + " burst " + std::to_string(kToneBurst) +
                                " interval " + std::to_string(kToneInterval) + " }\n" +
                                "pcm.client_out { type varnosim record \"" + played + "\" }\n");
  sim::useSoundCardConfig(config);

  const int port = freeLoopbackPort();
  auto server = std::make_unique<RemoteStation>();
  auto client = std::make_unique<RemoteStation>();
  // Both stations get the same port, compression, rate and format, so they agree on the stream
  // they exchange.
  for (RemoteStation* st : {server.get(), client.get()}) {
    st->works.tcpPort = static_cast<uint16_t>(port);
    st->works.audioCompress = bitRate;
    st->works.sampleRate = kAudioRate;
    st->works.audioFormat = 2;  // 16-bit little-endian
  }
  server->setup.WebSocket = '1';
  client->setup.WebSocket = '2';
  std::snprintf(client->works.serverAddr, sizeof client->works.serverAddr, "127.0.0.1");
  std::snprintf(server->setup.AudioIn, sizeof server->setup.AudioIn, "tone_in");
  std::snprintf(server->setup.InChannels, sizeof server->setup.InChannels, "1");
  std::snprintf(client->setup.AudioOut, sizeof client->setup.AudioOut, "client_out");
  server->setup.EnableRead = '1';
  client->setup.EnableWrite = '1';
  int err = 0;
  // With bitRate 0 no codec is made and raw PCM is exchanged; the encoder and decoder are both
  // stereo at 48 kHz.
  if (bitRate > 0) {
    server->works.opusEnc = opus_encoder_create(kAudioRate, 2, OPUS_APPLICATION_AUDIO, &err);
    opus_encoder_ctl(server->works.opusEnc, OPUS_SET_BITRATE(bitRate));
    client->works.opusDec = opus_decoder_create(kAudioRate, 2, &err);
  }

  // Captures log lines from here on; after the joins they reveal worker failures and underruns.
  plat::LogCapture log;
  std::thread serverSocket([&] { Wsocket(server->works); });
  std::thread clientSocket([&] { Wclient(client->works); });
  std::thread capture([&] { th_leggi(server->works); });
  std::thread playback([&] { th_scrivi(client->works); });
  // Polls every 10 ms for about 10 s at most, until the server sees the WebSocket connection and
  // the client's audio is ready.
  for (int i = 0; i < 1000 && !(server->works.wsConnected && client->works.audioReady); ++i) plat::sleepMs(10);
  run.connected = server->works.wsConnected && client->works.audioReady;
  // CPU time covers only the streaming window; if the pair never connected there is no sleep and
  // the figure is near zero.
  const double cpu0 = processCpuSeconds();
  if (run.connected) plat::sleepMs(static_cast<unsigned>(seconds * 1000));
  run.cpuSeconds = processCpuSeconds() - cpu0;
  // Clearing running and then waking the audio workers lets blocked workers see the stop, so the
  // joins return; the codecs are destroyed only after the threads that use them have ended.
  for (RemoteStation* st : {server.get(), client.get()}) st->works.running = 0;
  wakeAudioWorkers();
  capture.join();
  playback.join();
  serverSocket.join();
  clientSocket.join();
  plat::setShell(nullptr);
  if (server->works.opusEnc) opus_encoder_destroy(server->works.opusEnc);
  if (client->works.opusDec) opus_decoder_destroy(client->works.opusDec);

  run.workerFailed = log.contains("th_leggi ERR") || log.contains("th_scrivi ERR");
  run.underruns = log.count("write to output audio interface failed");
  run.audioPeriod = server->works.audioPeriod;
  run.played = readPlayed(played);
  return run;
}

}  // namespace varno::test
