// The simulated USB sound interface: an ALSA external PCM plugin (type
// "varnosim") that the simulator and the tests load through an ALSA
// configuration file, so that the station opens it by name like a card.
//
// It behaves like a sound card's DMA engine: the stream position advances with
// the monotonic clock at the configured rate, a timer wakes the application
// once per period, and the ring buffer is read (playback) or filled (capture)
// as the position passes. The capture side records a known signal, a function
// of the absolute monotonic frame number so that a receiver can tell when each
// sample was taken:
//   signal "tone"     a continuous sine of `frequency` Hz
//   signal "pulses"   `burst` frames of that sine every `interval` frames
//   signal "silence"
// The playback side writes what it played to the raw file `record` (16-bit
// little-endian, interleaved), placed on a timeline: frame j of the file was
// played at absolute frame origin + j, where origin is written in decimal to
// the file `record`.origin when the first stream starts. Stretches in which
// nothing was played stay zero.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum class Signal { Tone, Pulses, Silence };

struct Card {
  snd_pcm_ioplug_t io{};
  int timer = -1;
  Signal signal = Signal::Tone;
  double frequency = 1000.0;
  double amplitude = 16384.0;
  long burst = 480;
  long interval = 24000;
  std::string record;
  int recordFd = -1;
  int64_t origin = -1;    // absolute frame of the record file's first frame
  int64_t startAbs = 0;   // absolute frame at which the stream started
  uint64_t done = 0;      // frames moved by the "DMA" since the start
  bool running = false;
};

int64_t absoluteFrame(unsigned rate) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Whole seconds give whole frames; the nanoseconds times any rate stay far below 2^63.
  return static_cast<int64_t>(t.tv_sec) * rate + static_cast<int64_t>(t.tv_nsec) * rate / 1000000000;
}

int16_t sampleAt(const Card& c, int64_t frame) {
  if (c.signal == Signal::Silence) return 0;
  if (c.signal == Signal::Pulses && frame % c.interval >= c.burst) return 0;
  const double phase = 2.0 * M_PI * c.frequency * static_cast<double>(frame) / c.io.rate;
  return static_cast<int16_t>(std::lround(c.amplitude * std::sin(phase)));
}

char* frameAddress(const snd_pcm_channel_area_t& a, snd_pcm_uframes_t frame) {
  return static_cast<char*>(a.addr) + (a.first + a.step * frame) / 8;
}

void generate(Card& c, uint64_t from, uint64_t to) {
  const snd_pcm_channel_area_t* areas = snd_pcm_ioplug_mmap_areas(&c.io);
  for (uint64_t f = from; f < to; ++f) {
    const int16_t s = sampleAt(c, c.startAbs + static_cast<int64_t>(f));
    for (unsigned ch = 0; ch < c.io.channels; ++ch)
      std::memcpy(frameAddress(areas[ch], f % c.io.buffer_size), &s, sizeof s);
  }
}

void play(Card& c, uint64_t from, uint64_t to) {
  if (c.recordFd < 0 || from >= to) return;
  const snd_pcm_channel_area_t* areas = snd_pcm_ioplug_mmap_areas(&c.io);
  const size_t frameBytes = c.io.channels * sizeof(int16_t);
  std::string out((to - from) * frameBytes, '\0');
  for (uint64_t f = from; f < to; ++f)
    for (unsigned ch = 0; ch < c.io.channels; ++ch)
      std::memcpy(&out[(f - from) * frameBytes + ch * sizeof(int16_t)],
                  frameAddress(areas[ch], f % c.io.buffer_size), sizeof(int16_t));
  const off_t at = static_cast<off_t>(c.startAbs + static_cast<int64_t>(from) - c.origin) * frameBytes;
  if (at >= 0 && pwrite(c.recordFd, out.data(), out.size(), at) < 0) perror("varnosim record");
}

Card& cardOf(snd_pcm_ioplug_t* io) { return *static_cast<Card*>(io->private_data); }

int armTimer(Card& c, bool on) {
  itimerspec timing{};
  if (on) {
    const long periodNs = static_cast<long>(1000000000.0 * c.io.period_size / c.io.rate);
    timing.it_interval.tv_sec = periodNs / 1000000000;
    timing.it_interval.tv_nsec = periodNs % 1000000000;
    timing.it_value = timing.it_interval;
  }
  return timerfd_settime(c.timer, 0, &timing, nullptr) < 0 ? -errno : 0;
}

int cardStart(snd_pcm_ioplug_t* io) {
  Card& c = cardOf(io);
  c.startAbs = absoluteFrame(io->rate);
  c.done = 0;
  c.running = true;
  if (io->stream == SND_PCM_STREAM_PLAYBACK && !c.record.empty() && c.recordFd < 0) {
    c.recordFd = open(c.record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    c.origin = c.startAbs;
    if (FILE* f = std::fopen((c.record + ".origin").c_str(), "w")) {
      std::fprintf(f, "%lld\n", static_cast<long long>(c.origin));
      std::fclose(f);
    }
  }
  return armTimer(c, true);
}

int cardStop(snd_pcm_ioplug_t* io) {
  Card& c = cardOf(io);
  c.running = false;
  return armTimer(c, false);
}

snd_pcm_sframes_t cardPointer(snd_pcm_ioplug_t* io) {
  Card& c = cardOf(io);
  if (!c.running) return static_cast<snd_pcm_sframes_t>(c.done % io->buffer_size);
  uint64_t now = static_cast<uint64_t>(std::max<int64_t>(0, absoluteFrame(io->rate) - c.startAbs));
  if (io->stream == SND_PCM_STREAM_PLAYBACK) {
    // The engine plays no further than the application wrote: past that is an underrun.
    const uint64_t end = c.done + snd_pcm_ioplug_hw_avail(io, io->hw_ptr, io->appl_ptr);
    play(c, c.done, std::min(now, end));
    if (now > end) {
      c.done = end;
      return -EPIPE;
    }
  } else {
    // A capture buffer that was not read in time overflows.
    if (now > c.done + io->buffer_size) return -EPIPE;
    generate(c, c.done, now);
  }
  c.done = now;
  return static_cast<snd_pcm_sframes_t>(now % io->buffer_size);
}

snd_pcm_sframes_t cardTransfer(snd_pcm_ioplug_t*, const snd_pcm_channel_area_t*, snd_pcm_uframes_t,
                               snd_pcm_uframes_t size) {
  return static_cast<snd_pcm_sframes_t>(size);  // the engine moves the data in cardPointer
}

int cardPollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  Card& c = cardOf(io);
  if (nfds != 1) return -EINVAL;
  uint64_t ticks = 0;
  if (pfd[0].revents & POLLIN) (void)!read(c.timer, &ticks, sizeof ticks);
  *revents = 0;
  if (pfd[0].revents & POLLIN) *revents = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
  return 0;
}

int cardPrepare(snd_pcm_ioplug_t* io) {
  Card& c = cardOf(io);
  c.done = 0;
  c.running = false;
  return armTimer(c, false);
}

int cardClose(snd_pcm_ioplug_t* io) {
  Card* c = &cardOf(io);
  if (c->timer >= 0) close(c->timer);
  if (c->recordFd >= 0) close(c->recordFd);
  delete c;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t cb{};
  cb.start = cardStart;
  cb.stop = cardStop;
  cb.pointer = cardPointer;
  cb.transfer = cardTransfer;
  cb.close = cardClose;
  cb.prepare = cardPrepare;
  cb.poll_revents = cardPollRevents;
  return cb;
}();

int setConstraints(snd_pcm_ioplug_t* io) {
  static const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
  static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
  int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access);
  if (err >= 0) err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 18);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
  return err;
}

// Reads the definition's own keys; the card, device and subdevice numbers of a
// "hw:N" stand-in are accepted and ignored.
int readConfig(Card& c, snd_config_t* conf) {
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    const std::string key = id;
    if (key == "comment" || key == "type" || key == "hint" || key == "card" || key == "device" ||
        key == "subdevice")
      continue;
    const char* text = nullptr;
    long number = 0;
    if (key == "signal" && snd_config_get_string(n, &text) >= 0) {
      const std::string s = text;
      c.signal = s == "pulses" ? Signal::Pulses : s == "silence" ? Signal::Silence : Signal::Tone;
    } else if (key == "record" && snd_config_get_string(n, &text) >= 0) {
      c.record = text;
    } else if (key == "frequency" && snd_config_get_integer(n, &number) >= 0) {
      c.frequency = static_cast<double>(number);
    } else if (key == "amplitude" && snd_config_get_integer(n, &number) >= 0) {
      c.amplitude = static_cast<double>(number);
    } else if (key == "burst" && snd_config_get_integer(n, &number) >= 0 && number > 0) {
      c.burst = number;
    } else if (key == "interval" && snd_config_get_integer(n, &number) >= 0 && number > 0) {
      c.interval = number;
    } else {
      SNDERR("varnosim: unknown or malformed field %s", id);
      return -EINVAL;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(varnosim) {
  (void)root;
  Card* c = new Card;
  int err = readConfig(*c, conf);
  if (err >= 0) {
    c->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (c->timer < 0) err = -errno;
  }
  if (err < 0) {
    if (c->timer >= 0) close(c->timer);
    delete c;
    return err;
  }
  c->io.version = SND_PCM_IOPLUG_VERSION;
  c->io.name = "VARNO simulated USB sound interface";
  c->io.mmap_rw = 1;
  c->io.poll_fd = c->timer;
  c->io.poll_events = POLLIN;
  c->io.callback = &kCallbacks;
  c->io.private_data = c;
  err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
  if (err < 0) {
    close(c->timer);
    delete c;
    return err;
  }
  err = setConstraints(&c->io);
  if (err < 0) {
    snd_pcm_ioplug_delete(&c->io);
    return err;
  }
  *pcmp = c->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(varnosim);
}
