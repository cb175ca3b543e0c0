#include "remote/audio.h"

#include <alsa/asoundlib.h>
#include <opus/opus.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "link/errors.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "remote/frames.h"
#include "station/works.h"

namespace varno {

using plat::logErr;
using plat::logInfo;
using plat::trace;

namespace {

constexpr int kErrAudioRead = 9;
constexpr int kErrAudioWrite = 10;

constexpr int kOpenAttempts = 100;
constexpr unsigned kOpenRetryMs = 100;
constexpr unsigned kPlaybackStartDelayMs = 3000;
// How often a worker checks that the sound interface is still on the USB bus.
constexpr unsigned kPresenceCheckMs = 2000;
// Longest wait for one capture period before the worker looks at its switch
// again (a period is normally there every 10 ms).
constexpr int kCaptureWaitMs = 500;
// Playback frames per period of the device, times the number of periods.
constexpr int kPlaybackPeriodFrames = 1024;
// Audio queued on the playback device beyond this (100 ms at 48 kHz) is dropped.
constexpr long kMaxQueuedFrames = 4800;
// The playback device starts once this many periods of received audio are
// queued, a cushion against the network's jitter.
constexpr int kStartPeriods = 2;
using frame::kBytesPerStereoFrame;

// ---- Waking the workers -----------------------------------------------------

std::mutex wakeMutex;
std::condition_variable wakeChanged;
uint64_t wakeGeneration = 0;

uint64_t currentGeneration() {
  std::lock_guard<std::mutex> lock(wakeMutex);
  return wakeGeneration;
}

// Sleeps until wakeAudioWorkers is called after `seen` was read, or ms pass.
void waitForWake(uint64_t seen, uint64_t ms) {
  std::unique_lock<std::mutex> lock(wakeMutex);
  wakeChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return wakeGeneration != seen; });
}

// ---- Diagnostics --------------------------------------------------------------

// An ALSA failure: to the system log and the trace.
__attribute__((format(printf, 1, 2))) void audioError(const char* fmt, ...) {
  char text[300];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  logErr("%s", text);
  trace("%s\n", text);
}

bool flagOn(const std::atomic<char>& flag) { return flag.load() == '1'; }

// ---- Opening ------------------------------------------------------------------

enum class Opened { Yes, No, Stopped };

// Opens the device, trying kOpenAttempts times kOpenRetryMs apart; gives up
// early when the station stops or the worker's switch is cleared.
Opened openDevice(Works& works, const std::atomic<char>& flag, const char* name, snd_pcm_stream_t stream,
                  snd_pcm_t*& pcm, int& err, int& attempts) {
  const bool capture = stream == SND_PCM_STREAM_CAPTURE;
  err = -ENODEV;
  for (attempts = 1; attempts <= kOpenAttempts; ++attempts) {
    err = snd_pcm_open(&pcm, name, stream, 0);
    if (capture)
      trace("QOB 2 audio in %s (%i)\n", name, attempts);
    else
      trace("QOB 2 audio out %d (%i)\n", err, attempts);
    if (err >= 0) break;
    pcm = nullptr;
    if (!works.running || !flagOn(flag)) return Opened::Stopped;
    plat::sleepMs(kOpenRetryMs);
  }
  if (capture)
    trace("QOB 3 audio in %s\n", name);
  else
    trace("QOB 3 audio out\n");
  return err >= 0 ? Opened::Yes : Opened::No;
}

struct HwParams {
  snd_pcm_hw_params_t* p = nullptr;
  ~HwParams() {
    if (p) snd_pcm_hw_params_free(p);
  }
};

// The first steps of a device's hardware parameters, the same for both
// directions (`dir` is "capture" or "playback"): the parameter block, then
// (after `between`) interleaved access, the station's sample format and the
// rate nearest to the station's, which is stored through rate.
template <typename Between>
bool startHwParams(Works& works, snd_pcm_t* pcm, HwParams& hw, const char* dir, Between between, unsigned& rate) {
  int err = snd_pcm_hw_params_malloc(&hw.p);
  if (err < 0) return audioError("cannot allocate %s hardware parameter structure (%s)", dir, snd_strerror(err)), false;
  logInfo("%s hw_params allocated", dir);
  if ((err = snd_pcm_hw_params_any(pcm, hw.p)) < 0)
    return audioError("cannot initialize %s hardware parameter structure (%s)", dir, snd_strerror(err)), false;
  logInfo("%s hw_params initialized", dir);
  if (!between()) return false;
  if ((err = snd_pcm_hw_params_set_access(pcm, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return audioError("cannot set %s access type (%s)", dir, snd_strerror(err)), false;
  logInfo("%s hw_params access SND_PCM_ACCESS_RW_INTERLEAVED set", dir);
  if ((err = snd_pcm_hw_params_set_format(pcm, hw.p, static_cast<snd_pcm_format_t>(works.audioFormat.load()))) < 0)
    return audioError("cannot set %s sample format (%s)", dir, snd_strerror(err)), false;
  logInfo("%s hw_params SND_PCM_FORMAT_S16_LE format set", dir);
  rate = static_cast<unsigned>(works.sampleRate.load());
  if ((err = snd_pcm_hw_params_set_rate_near(pcm, hw.p, &rate, nullptr)) < 0)
    return audioError("cannot set %s sample rate (%s)", dir, snd_strerror(err)), false;
  logInfo("%s hw_params rate set to %u", dir, rate);
  return true;
}

// Applies the parameters and releases their block.
bool applyHwParams(snd_pcm_t* pcm, HwParams& hw, const char* dir) {
  int err = snd_pcm_hw_params(pcm, hw.p);
  if (err < 0) return audioError("cannot set %s parameters (%s)", dir, snd_strerror(err)), false;
  logInfo("%s hw_params set", dir);
  snd_pcm_hw_params_free(hw.p);
  hw.p = nullptr;
  logInfo("%s hw_params freed", dir);
  return true;
}

// ---- Capture ------------------------------------------------------------------

bool configureCapture(Works& works, snd_pcm_t* pcm, int channels) {
  HwParams hw;
  unsigned rate = 0;
  if (!startHwParams(works, pcm, hw, "capture", [] { return true; }, rate)) return false;
  works.sampleRate = static_cast<int>(rate);
  int err = 0;
  if ((err = snd_pcm_hw_params_set_channels(pcm, hw.p, static_cast<unsigned>(channels))) < 0)
    return audioError("cannot set capture channel count (%s)", snd_strerror(err)), false;
  logInfo("capture hw_params number of channels set to %d", channels);
  // The worker reads one period at a time when the device says it is there:
  // the device's period is the station's.
  snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(works.audioPeriod.load());
  if ((err = snd_pcm_hw_params_set_period_size_near(pcm, hw.p, &period, nullptr)) < 0)
    return audioError("cannot set capture period size (%s)", snd_strerror(err)), false;
  if (!applyHwParams(pcm, hw, "capture")) return false;
  if ((err = snd_pcm_prepare(pcm)) < 0)
    return audioError("cannot prepare capture audio interface for use (%s)", snd_strerror(err)), false;
  logInfo("capture audio interface prepared");
  return true;
}

// Brings a capture device back after an overrun or a suspend.
bool recoverCapture(snd_pcm_t* pcm, int err) {
  err = snd_pcm_recover(pcm, err, 1);
  if (err >= 0) err = snd_pcm_start(pcm);
  if (err < 0) audioError("cannot recover capture audio interface (%s)", snd_strerror(err));
  return err >= 0;
}

enum class CaptureEnd { Stopped, SwitchedOff, Failed };

// Reads the device in this thread, one period at a time as the device delivers
// it, and sends each period to the peer; every kPresenceCheckMs it checks that
// the sound interface is still there.
CaptureEnd capture(Works& works, snd_pcm_t* pcm, int channels) {
  const int period = works.audioPeriod;
  std::vector<int16_t> samples(static_cast<size_t>(period) * 2);
  uint64_t nextCheck = plat::nowMs() + kPresenceCheckMs;
  for (;;) {
    if (!works.running) return CaptureEnd::Stopped;
    if (!flagOn(works.setup->EnableRead)) return CaptureEnd::SwitchedOff;
    int ready = snd_pcm_wait(pcm, kCaptureWaitMs);
    if (ready < 0 && !recoverCapture(pcm, ready)) return CaptureEnd::Failed;
    while (ready > 0 && snd_pcm_avail_update(pcm) >= period) {
      snd_pcm_sframes_t n = snd_pcm_readi(pcm, samples.data(), static_cast<snd_pcm_uframes_t>(period));
      if (n < 0) {
        if (!recoverCapture(pcm, static_cast<int>(n))) return CaptureEnd::Failed;
        break;
      }
      if (n < period) break;
      if (channels == 1) spreadMonoToStereo(samples.data(), static_cast<size_t>(period));
      sendWebSockAudioFrame(works, reinterpret_cast<const uint8_t*>(samples.data()));
    }
    if (plat::nowMs() >= nextCheck) {
      nextCheck = plat::nowMs() + kPresenceCheckMs;
      if (VerifyAudioZOL(works) == 0) return CaptureEnd::Failed;
    }
  }
}

void closeCapture(Works& works) {
  if (works.pcmIn) snd_pcm_close(works.pcmIn);
  works.pcmIn = nullptr;
}

// ---- Playback -----------------------------------------------------------------

bool configurePlayback(Works& works, snd_pcm_t* pcm) {
  HwParams hw;
  unsigned rate = 0;
  const auto resample = [&] {
    int err = snd_pcm_hw_params_set_rate_resample(pcm, hw.p, 1);
    if (err < 0) return audioError("cannot set playback resample to yes (%s)", snd_strerror(err)), false;
    logInfo("playback hw_params resample set");
    return true;
  };
  if (!startHwParams(works, pcm, hw, "playback", resample, rate)) return false;
  int err = 0;
  if ((err = snd_pcm_hw_params_set_channels(pcm, hw.p, 2)) < 0)
    return audioError("Cannot set playback channel count (%s)", snd_strerror(err)), false;
  logInfo("playback hw_params number of channels set to 2");
  const int periods = works.audioBuffers;
  if ((err = snd_pcm_hw_params_set_periods(pcm, hw.p, static_cast<unsigned>(periods), 0)) < 0)
    return audioError("Cannot set periods %d (%s)", periods, snd_strerror(err)), false;
  logInfo("playback hw_params periods set to %d", periods);
  const int bufferFrames = kPlaybackPeriodFrames * periods;
  if ((err = snd_pcm_hw_params_set_buffer_size(pcm, hw.p, static_cast<snd_pcm_uframes_t>(bufferFrames))) < 0)
    return audioError("Cannot set buffersize %d (%s)", bufferFrames, snd_strerror(err)), false;
  logInfo("playback hw_params buffer size set to %d", bufferFrames);
  if (!applyHwParams(pcm, hw, "playback")) return false;

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  err = snd_pcm_sw_params_current(pcm, sw);
  if (err >= 0)
    err = snd_pcm_sw_params_set_start_threshold(
        pcm, sw, static_cast<snd_pcm_uframes_t>(kStartPeriods * works.audioPeriod.load()));
  if (err >= 0) err = snd_pcm_sw_params(pcm, sw);
  if (err < 0) return audioError("cannot set playback start threshold (%s)", snd_strerror(err)), false;
  return true;
}

// Opens and configures the playback device with its buffer; audioReady then
// tells the receiving thread that it may write.
bool openPlayback(Works& works) {
  snd_pcm_t* pcm = nullptr;
  int err = 0, attempts = 0;
  const std::string name = works.setup->AudioOut;
  switch (openDevice(works, works.setup->EnableWrite, name.c_str(), SND_PCM_STREAM_PLAYBACK, pcm, err, attempts)) {
    case Opened::Stopped: return false;
    case Opened::No:
      audioError("cannot open output audio device %s (%s)", name.c_str(), snd_strerror(err));
      ExitAUDIOwrite(works);
      return false;
    case Opened::Yes: break;
  }
  logInfo("output audio interface %s opened", name.c_str());
  {
    std::lock_guard<std::mutex> lock(works.playMutex);
    works.pcmOut = pcm;
  }
  if (!configurePlayback(works, pcm)) {
    ExitAUDIOwrite(works);
    return false;
  }
  const size_t bytes = static_cast<size_t>(works.audioPeriod.load()) * kBytesPerStereoFrame;
  auto* buffer = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!buffer) {
    audioError("playback buffer not allocated");
    ExitAUDIOwrite(works);
    return false;
  }
  logInfo("playback buffer allocated (%zu)", bytes);
  std::lock_guard<std::mutex> lock(works.playMutex);
  works.playBuf = buffer;
  works.playAvailStart = 0;
  works.playAvailMin = 0;
  works.audioReady = 1;
  return true;
}

// Waits, asleep between checks, until `done` holds; false when the sound
// interface left the USB bus meanwhile.
template <typename Done>
bool superviseUntil(Works& works, Done done) {
  uint64_t nextCheck = plat::nowMs() + kPresenceCheckMs;
  for (;;) {
    const uint64_t seen = currentGeneration();
    if (done()) return true;
    const uint64_t now = plat::nowMs();
    if (now >= nextCheck) {
      if (VerifyAudioZOL(works) == 0) return false;
      nextCheck = now + kPresenceCheckMs;
    }
    waitForWake(seen, nextCheck - now);
  }
}

// Stops and closes the playback device after a connection: what is queued
// plays out first.
void closePlayback(Works& works) {
  std::lock_guard<std::mutex> lock(works.playMutex);
  works.audioReady = 0;
  if (works.pcmOut) {
    int err = snd_pcm_drain(works.pcmOut);
    if (err < 0) logErr("cannot drain playback pcm handler (%s)", snd_strerror(err));
  }
  std::free(works.playBuf);
  works.playBuf = nullptr;
  logInfo("playback buffer freed");
  if (works.pcmOut) snd_pcm_close(works.pcmOut);
  works.pcmOut = nullptr;
}

// Writes one decoded period to the device; the caller holds playMutex.
bool writePlayback(Works& works, snd_pcm_uframes_t frames) {
  snd_pcm_t* pcm = works.pcmOut;
  snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
  if (avail > 0) {
    if (works.playAvailStart == 0) works.playAvailStart = works.playAvailMin = avail;
    if (avail < works.playAvailMin) works.playAvailMin = avail;
  }
  if (works.playAvailStart - works.playAvailMin > kMaxQueuedFrames) {
    // More audio queued than the bound: drop it and start the count again.
    snd_pcm_reset(pcm);
    works.playAvailMin = works.playAvailStart;
    return true;
  }
  snd_pcm_sframes_t written = snd_pcm_writei(pcm, works.playBuf, frames);
  if (written == static_cast<snd_pcm_sframes_t>(frames)) return true;
  logErr("write to output audio interface failed %d (%d - %s)\n", static_cast<int>(frames),
         static_cast<int>(written), snd_strerror(static_cast<int>(written)));
  if (written == -EPIPE) {
    // Underrun: the device ran dry; start it again with this period.
    snd_pcm_prepare(pcm);
    snd_pcm_writei(pcm, works.playBuf, frames);
    return true;
  }
  return written >= 0;
}

}  // namespace

// ---- Interfaces -----------------------------------------------------------------

void wakeAudioWorkers() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex);
    ++wakeGeneration;
  }
  wakeChanged.notify_all();
}

void spreadMonoToStereo(int16_t* samples, size_t frames) {
  // From the last sample back, so that no sample is overwritten before it is copied.
  for (size_t i = frames; i-- > 0;) {
    samples[2 * i + 1] = samples[i];
    samples[2 * i] = samples[i];
  }
}

void th_leggi(Works& works) {
  SetupRecord& s = *works.setup;
  const std::string name = s.AudioIn;
  works.inChannels = std::atoi(s.InChannels) == 2 ? 2 : 1;
  const int channels = works.inChannels;

  snd_pcm_t* pcm = nullptr;
  int err = 0, attempts = 0;
  switch (openDevice(works, s.EnableRead, name.c_str(), SND_PCM_STREAM_CAPTURE, pcm, err, attempts)) {
    case Opened::Stopped: return;
    case Opened::No:
      logErr("cannot open capture audio device '%s' (%s) after %d/10\"", name.c_str(), snd_strerror(err),
             attempts - 1);
      ExitAUDIOread(works);
      return;
    case Opened::Yes: break;
  }
  works.pcmIn = pcm;
  logInfo("capture audio interface %s opened", name.c_str());
  if (!configureCapture(works, pcm, channels)) {
    ExitAUDIOread(works);
    return;
  }
  if ((err = snd_pcm_start(pcm)) < 0) {
    audioError("cannot start capture pcm handler (%s)", snd_strerror(err));
    ExitAUDIOread(works);
    return;
  }

  const CaptureEnd end = capture(works, pcm, channels);
  if (end == CaptureEnd::Failed) {
    ExitAUDIOread(works);
    return;
  }
  if ((err = snd_pcm_drop(pcm)) < 0) {
    audioError("cannot drop capture pcm handler (%s)", snd_strerror(err));
    ExitAUDIOread(works);
    return;
  }
  if ((err = snd_pcm_drain(pcm)) < 0) {
    audioError("cannot drain capture pcm handler (%s)", snd_strerror(err));
    ExitAUDIOread(works);
    return;
  }
  logInfo("buffer freed");
  closeCapture(works);
  logInfo("capture audio interface closed");
  if (end == CaptureEnd::SwitchedOff) s.EnableRead = '0';
}

void th_scrivi(Works& works) {
  SetupRecord& s = *works.setup;
  works.audioReady = 0;
  plat::sequencePauseMs(kPlaybackStartDelayMs);
  for (;;) {
    if (!works.running || !flagOn(s.EnableWrite)) {
      logInfo("output audio interface closed");
      closePlayback(works);
      if (works.running) s.EnableWrite = '0';
      return;
    }
    if (!openPlayback(works)) return;

    const auto stop = [&] { return !works.running || !flagOn(s.EnableWrite); };
    if (!superviseUntil(works, [&] { return works.wsConnected || stop(); })) {
      ExitAUDIOwrite(works);
      return;
    }
    if (stop()) continue;
    int err = 0;
    {
      std::lock_guard<std::mutex> lock(works.playMutex);
      err = snd_pcm_prepare(works.pcmOut);
    }
    if (err < 0) {
      audioError("cannot prepare output audio interface for use (%s)", snd_strerror(err));
      ExitAUDIOwrite(works);
      return;
    }
    logInfo("output audio interface prepared");
    if (!superviseUntil(works, [&] { return !works.wsConnected || stop(); })) {
      ExitAUDIOwrite(works);
      return;
    }
    logInfo("output audio interface to be stopped");
    closePlayback(works);
  }
}

void ExitAUDIOread(Works& works) {
  trace("th_leggi ERR\n");
  AddErrore(works, kErrAudioRead);
  closeCapture(works);
  works.remoteRestart = 1;
  works.setup->EnableRead = '0';
}

void ExitAUDIOwrite(Works& works) {
  trace("th_scrivi ERR\n");
  AddErrore(works, kErrAudioWrite);
  {
    std::lock_guard<std::mutex> lock(works.playMutex);
    works.audioReady = 0;
    if (works.pcmOut) snd_pcm_close(works.pcmOut);
    works.pcmOut = nullptr;
    std::free(works.playBuf);
    works.playBuf = nullptr;
  }
  works.remoteRestart = 1;
  works.setup->EnableWrite = '0';
}

bool playRemoteAudio(Works& works, const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(works.playMutex);
  if (!works.audioReady || !works.playBuf || !works.pcmOut) return true;
  const int period = works.audioPeriod;
  snd_pcm_uframes_t frames = 0;
  if (works.audioCompress == 0) {
    // Raw 16-bit stereo; the receiver checked that it fits one period.
    std::memcpy(works.playBuf, data, length);
    frames = length / kBytesPerStereoFrame;
  } else {
    std::vector<opus_int16> pcm(static_cast<size_t>(period) * 2);
    int n = works.opusDec ? opus_decode(works.opusDec, data, static_cast<opus_int32>(length), pcm.data(), period, 0)
                          : OPUS_INVALID_STATE;
    if (n < 0) {
      logErr("decode failed: %s", opus_strerror(n));
      std::memset(works.playBuf, 0, static_cast<size_t>(period) * kBytesPerStereoFrame);
      n = period;
    } else {
      for (size_t i = 0; i < static_cast<size_t>(n) * 2; ++i) {
        works.playBuf[2 * i] = static_cast<uint8_t>(pcm[i] & 0xFF);
        works.playBuf[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(pcm[i]) >> 8) & 0xFF);
      }
    }
    frames = static_cast<snd_pcm_uframes_t>(n);
  }
  if (frames == 0) return true;
  return writePlayback(works, frames);
}

int Get_AudioZOL(Works&) {
  std::vector<std::string> lines;
  if (!plat::shellReadLines("lsusb | grep 0d8c", lines)) {
    trace("Error opening pipe.\n");
    return 0;
  }
  for (const std::string& line : lines) trace("----------------- %s\n", line.c_str());
  return static_cast<int>(lines.size());
}

int VerifyAudioZOL(Works&) {
  std::vector<std::string> lines;
  if (!plat::shellReadLines("lsusb|grep 0d8c:01af |wc -l", lines) || lines.empty()) return 0;
  return std::atoi(lines.front().c_str());
}

}  // namespace varno
