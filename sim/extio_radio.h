#pragma once
// The simulated ZOL transceiver on the EXT IO link. It streams what the
// transceiver shows: a parameter frame (VFO frequencies, mode, transmit bit,
// volume, squelch, filters, pitch, offset ...) every 50 ms and a spectrum frame
// (a noise floor with a few stations around the operating frequency) every
// 200 ms, each as type byte, sub-type character, four length digits (least
// significant first) and payload. It obeys the station's carrier requests
// ("TU120;" sets the tuning carrier, "TX2;" keys it, "RX;" ends any
// transmission), and its transmit state and carrier power drive whatever is
// connected to onCarrier (the simulated amplifier).
//
// Control FIFO lines: "freq HZ", "vfo A|B", "mode N", "tx WATTS" (the operator
// keys a carrier of WATTS), "rx", "silent", "normal", "garbage", "drop", "back".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/pty_peer.h"
#include "sim/recent_window.h"

namespace varno::sim {

struct TransceiverState {
  uint32_t vfo[2] = {7100000, 14200000};  // Hz
  int activeVfo = 0;
  int mode = 1;             // the transceiver's mode code; 4 and 6 are the CW modes
  bool transmitting = false;
  double driveW = 0;        // carrier power while transmitting
  int tuneLevel = 0;        // last "TU" value: tuning carrier in tens of milliwatts
  int volume = 40;          // 0 = muted
  int squelch = 0;
  int pitch = 600;          // Hz
  int offset = 0;           // Hz, receive offset (-524288..524287)
  bool attenuator = false;
  bool preamp = false;
  int noiseReduction = 0;   // 0 = off, else 1..15
  int noiseBlanker = 0;
  int amplifierOn = 1;      // what the radio asks of the amplifier, 1..3; 0 = off
  int sMeter = 9;           // dB above the noise floor
};

class ExtioRadio : public PtyPeer {
 public:
  static constexpr int kParameterPeriodMs = 50;
  static constexpr int kSpectrumPeriodMs = 200;
  static constexpr int kParameterBytes = 31;
  static constexpr int kSpectrumBytes = 1024;

  // keptCommands: how many of the latest requests commands() keeps.
  ExtioRadio(std::string devicePath, std::string controlFifo = {}, std::string logFile = {},
             size_t keptCommands = kRecentExchangesKept);
  ~ExtioRadio() override;

  // Called with the carrier power (0 in receive) whenever it changes.
  void setCarrierListener(std::function<void(double watts)> listener);

  void setFrequency(uint32_t hz);  // the active VFO
  void setActiveVfo(int vfo);
  void setMode(int mode);
  void keyCarrier(double watts);   // the operator transmits
  void unkey();
  void setSilent(bool silent);     // stops streaming, still obeys commands
  void sendGarbage();              // a burst of bytes that are no frame
  TransceiverState state() const;
  // Station requests received so far ("RX;", "TU120;", "TX2;" ...), the latest RecentWindow::kKept.
  std::vector<std::string> commands() const;
  bool waitForCommand(const std::string& text, int timeoutMs) const;
  // Monotonic microseconds at which the first parameter frame carrying the
  // present frequency went out (0 before it did).
  uint64_t frequencySentUs() const;

  // The payloads as the transceiver builds them (for tests and the benchmark).
  static std::vector<uint8_t> parameterPayload(const TransceiverState& s, int slot);
  static std::vector<uint8_t> spectrumPayload(const TransceiverState& s, uint32_t noiseSeed);
  // A whole frame: type byte, sub-type, four length digits, payload.
  static std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t>& payload);

 private:
  void received(const uint8_t* bytes, size_t n) override;
  void control(const std::string& line) override;
  void timer() override;
  void command(const std::string& text);
  void setTransmit(bool on, double watts);  // caller holds mutex_, returns after notifying
  void log(const char* direction, const std::string& text);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  TransceiverState state_;
  std::function<void(double)> listener_;
  RecentWindow<std::string> commands_;
  bool silent_ = false;
  uint64_t frequencySentUs_ = 0;
  bool frequencyPending_ = true;
  std::string rx_;
  std::FILE* log_ = nullptr;
  uint64_t nextSpectrumMs_ = 0;
  unsigned frameCount_ = 0;
  uint32_t noiseSeed_ = 12345;
};

}  // namespace varno::sim
