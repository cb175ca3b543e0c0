/*
 * Streams the frames of a simulated radio over the pseudo-terminal and acts on the text commands
 * the station sends back. Each timer tick sends a parameter frame for one VFO, and every
 * kSpectrumPeriodMs / kParameterPeriodMs-th frame also sends a spectrum frame. Both are built from
 * state_ under mutex_ and sent after the lock is released. Setters from tests and the control FIFO
 * change state_ under the same lock. A frequency or VFO change marks the next frame as carrying
 * it, and frequencySentUs() reports when that frame went out. Keying, by command or setter,
 * reaches the carrier listener outside the lock.
 */
#include "sim/extio_radio.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/log.h"

namespace varno::sim {

namespace {

constexpr uint8_t kSpectrumType = 0;
constexpr uint8_t kParameterType = 1;
constexpr double kHzPerBin = 187.5;
constexpr int kBins = 854;
constexpr int kFirstBin = 85;     // payload byte of the lowest bin
constexpr int kNoiseFloor = 72;   // byte value (0 dB is 192): -120 dB
constexpr int kLevelZero = 211;   // byte 21 carries the S-meter level + 211
constexpr int kStationGridHz = 5000;

uint64_t nowUs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// A digit in the low four bits of a character of the '0' column: 10..15 come out as ':'..'?'.
uint8_t digitByte(unsigned v) { return static_cast<uint8_t>(0x30 | (v & 0x0F)); }

void putDigits(std::vector<uint8_t>& out, uint32_t value, int digits) {
  // Nibbles go out most significant first: value 0x1A in two digits gives '1', ':'.
  for (int i = digits - 1; i >= 0; --i) out.push_back(digitByte(value >> (4 * i)));
}

// A fixed integer scramble, so noise and stations repeat for the same seed or frequency.
uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

}  // namespace

ExtioRadio::ExtioRadio(std::string devicePath, std::string controlFifo, std::string logFile, size_t keptCommands)
    : PtyPeer(std::move(devicePath), std::move(controlFifo)), commands_(keptCommands) {
  if (!logFile.empty()) log_ = std::fopen(logFile.c_str(), "a");
  start(0);  // the first frame goes out at once
}

ExtioRadio::~ExtioRadio() {
  stop();
  if (log_) std::fclose(log_);
}

std::vector<uint8_t> ExtioRadio::frame(uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  out.push_back(type);
  out.push_back(static_cast<uint8_t>('0' + type));
  const size_t n = payload.size();
  // The length goes out least significant nibble first, the reverse of putDigits: 0x123 gives '3',
  // '2', '1', '0'.
  for (int i = 0; i < 4; ++i) out.push_back(digitByte(static_cast<unsigned>(n >> (4 * i))));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> ExtioRadio::parameterPayload(const TransceiverState& s, int slot) {
  std::vector<uint8_t> p;
  p.push_back(static_cast<uint8_t>((s.activeVfo ? 0x20 : 0) | (slot ? 0x10 : 0)));  // slot 0/1, not the third
  putDigits(p, s.vfo[slot], 8);
  p.push_back(static_cast<uint8_t>(0x80 | (s.transmitting ? 0x40 : 0) | (s.mode & 0x0F)));
  p.push_back(0x40 | 0x01);  // main volume follows; filters as set, speaker on
  p.push_back(static_cast<uint8_t>(0x40 | (s.squelch & 0x0F)));
  p.push_back(0x80 | (2 << 3) | 0x01);  // AGC and bandwidth
  p.push_back(0x40 | 0x03);
  p.push_back(digitByte(static_cast<unsigned>(s.noiseReduction)));
  p.push_back(digitByte(static_cast<unsigned>(s.noiseBlanker)));
  p.push_back(0x60 | 4);  // equaliser and filter shape
  p.push_back(0x60 | 6);
  p.push_back(digitByte(2));
  p.push_back(0x60 | (1 << 2) | 1);
  p.push_back(static_cast<uint8_t>(0x40 | (s.attenuator ? 0x10 : 0) | (s.preamp ? 0x08 : 0) |
                                   ((s.amplifierOn & 3) << 1) | 0x01));
  p.push_back(static_cast<uint8_t>(kLevelZero + s.sMeter));
  p.push_back(static_cast<uint8_t>(s.volume & 0x7F));
  putDigits(p, static_cast<uint32_t>(s.pitch), 3);
  // Masking to 20 bits keeps a negative offset's low bits: -1 becomes 0xFFFFF, sent as five '?'.
  putDigits(p, static_cast<uint32_t>(s.offset) & 0xFFFFF, 5);  // two's complement in five digits
  return p;
}

std::vector<uint8_t> ExtioRadio::spectrumPayload(const TransceiverState& s, uint32_t noiseSeed) {
  std::vector<uint8_t> p(kSpectrumBytes);
  const double centre = s.vfo[s.activeVfo];
  for (int i = 0; i < kSpectrumBytes; ++i) {
    uint32_t r = mix(noiseSeed * 2654435761U + static_cast<uint32_t>(i));
    // Every byte starts as noise of 69..75: r % 7 gives 0..6, less 3, around 72.
    p[i] = static_cast<uint8_t>(kNoiseFloor + static_cast<int>(r % 7) - 3);
  }
  // Stations on a 5 kHz grid: whether one is there and how strong depends on
  // the frequency only, so they stay put while the VFO moves.
  const double low = centre - kBins / 2 * kHzPerBin;
  // The first grid point is rounded down to a multiple of 5000 Hz and may lie below low; bins of
  // its peak that fall before bin 0 are skipped.
  for (int64_t f = static_cast<int64_t>(low / kStationGridHz) * kStationGridHz; f < low + kBins * kHzPerBin;
       f += kStationGridHz) {
    uint32_t h = mix(static_cast<uint32_t>(f / kStationGridHz));
    // Only grid points whose hash is a multiple of 4 carry a station, placed 0..2999 Hz above the
    // point and 20..69 above the floor.
    if (h % 4 != 0) continue;
    const int height = 20 + static_cast<int>(h >> 8) % 50;
    const double at = (static_cast<double>(f) + (h >> 16) % 3000 - low) / kHzPerBin;
    // A station covers five bins, falling 8 per bin from the peak: height 40 gives 112, 104, 96
    // outwards, and the max keeps the stronger of overlapping peaks.
    for (int d = -2; d <= 2; ++d) {
      const int bin = static_cast<int>(std::lround(at)) + d;
      if (bin < 0 || bin >= kBins) continue;
      const int level = kNoiseFloor + height - 8 * std::abs(d);
      uint8_t& b = p[kFirstBin + bin];
      b = static_cast<uint8_t>(std::max<int>(b, std::min(level, 255)));
    }
  }
  return p;
}

void ExtioRadio::setCarrierListener(std::function<void(double)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

void ExtioRadio::setFrequency(uint32_t hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Resetting frequencySentUs_ to 0 means a reader sees 0 until the frame with the new frequency
  // has gone out.
  state_.vfo[state_.activeVfo] = hz;
  frequencyPending_ = true;
  frequencySentUs_ = 0;
}

void ExtioRadio::setActiveVfo(int vfo) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.activeVfo = vfo ? 1 : 0;
  frequencyPending_ = true;
  frequencySentUs_ = 0;
}

void ExtioRadio::setMode(int mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.mode = mode & 0x0F;
}

void ExtioRadio::keyCarrier(double watts) { setTransmit(true, watts); }
void ExtioRadio::unkey() { setTransmit(false, 0); }

void ExtioRadio::setTransmit(bool on, double watts) {
  std::function<void(double)> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.transmitting = on;
    state_.driveW = on ? watts : 0;
    listener = listener_;
  }
  // The listener runs outside the lock, so it may call back into this radio's locking methods
  // without deadlock.
  if (listener) listener(on ? watts : 0);
}

void ExtioRadio::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void ExtioRadio::sendGarbage() {
  static const uint8_t kJunk[] = {0xFF, 0x20, 0x41, 0x7E, 0x01, 'x', 'Z', 'Z', 'Z', 'Z', 0x00, '1', '!', '!'};
  send(kJunk, sizeof kJunk);
}

TransceiverState ExtioRadio::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::vector<std::string> ExtioRadio::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_.items();
}

bool ExtioRadio::waitForCommand(const std::string& text, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    // Any kept command matches, so one received before the wait began also counts.
    for (const std::string& c : commands_)
      if (c == text) return true;
    return false;
  });
}

uint64_t ExtioRadio::frequencySentUs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frequencySentUs_;
}

void ExtioRadio::timer() {
  // Rearmed first so the period keeps running even while silent returns early.
  wakeIn(kParameterPeriodMs);
  std::vector<uint8_t> params, spectrum;
  bool carriesNewFrequency = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Silent sends nothing and leaves frameCount_ and the pending flag where they are.
    if (silent_) return;
    // Frames alternate between the two VFOs; the active one goes first after a change.
    const int slot = frequencyPending_ ? state_.activeVfo : static_cast<int>(frameCount_ % 2);
    carriesNewFrequency = frequencyPending_;
    frequencyPending_ = false;
    params = frame(kParameterType, parameterPayload(state_, slot));
    // The first frame (count 0) carries a spectrum, then every ratio-th frame after it.
    if (frameCount_++ % (kSpectrumPeriodMs / kParameterPeriodMs) == 0)
      spectrum = frame(kSpectrumType, spectrumPayload(state_, noiseSeed_++));
  }
  send(params.data(), params.size());
  // Stamped after send returns, so it marks when the new frequency went out.
  if (carriesNewFrequency) {
    std::lock_guard<std::mutex> lock(mutex_);
    frequencySentUs_ = nowUs();
  }
  if (!spectrum.empty()) send(spectrum.data(), spectrum.size());
}

void ExtioRadio::received(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != ';') {
      // Bytes past 64 are dropped but the ';' still ends the command: 70 characters and ';' yield
      // the first 64 and ';'.
      if (rx_.size() < 64) rx_ += static_cast<char>(bytes[i]);
      continue;
    }
    std::string text = rx_ + ";";
    rx_.clear();
    command(text);
  }
}

void ExtioRadio::command(const std::string& text) {
  log(">", text);
  bool key = false, unkeyIt = false;
  double watts = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push(text);
    changed_.notify_all();
    // TU sets the tuning level: "TU50;" then "TX2;" keys a 0.5 W carrier.
    if (text.rfind("TU", 0) == 0) {
      state_.tuneLevel = std::atoi(text.c_str() + 2);
    } else if (text == "TX2;") {
      key = true;  // the tuning carrier
      watts = state_.tuneLevel * 0.01;
    } else if (text.rfind("TX", 0) == 0) {
      key = true;
      // The drive already set, else 5 W.
      watts = state_.driveW > 0 ? state_.driveW : 5.0;
    } else if (text == "RX;") {
      unkeyIt = true;
    }
  }
  // Acted on after the lock is released, since setTransmit locks mutex_ itself.
  if (key) setTransmit(true, watts);
  if (unkeyIt) unkey();
}

void ExtioRadio::control(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "freq") {
    unsigned long hz = 0;
    in >> hz;
    setFrequency(static_cast<uint32_t>(hz));
  } else if (word == "vfo") {
    std::string which;
    in >> which;
    setActiveVfo(which == "B" ? 1 : 0);
  } else if (word == "mode") {
    int mode = 0;
    in >> mode;
    setMode(mode);
  } else if (word == "tx") {
    double watts = 5;
    in >> watts;
    keyCarrier(watts);
  } else if (word == "rx") {
    unkey();
  } else if (word == "silent" || word == "normal") {
    setSilent(word == "silent");
  } else if (word == "garbage") {
    sendGarbage();
  } else if (!word.empty()) {
    plat::logErr("extio sim: unknown control line \"%s\"", line.c_str());
  }
}

void ExtioRadio::log(const char* direction, const std::string& text) {
  if (!log_) return;
  // Flushed per line so the log can be read while the radio runs.
  std::fprintf(log_, "%s %s\n", direction, text.c_str());
  std::fflush(log_);
}

}  // namespace varno::sim
