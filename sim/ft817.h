#pragma once
// A simulated FT-817-type transceiver on its CAT line. Every command is five
// bytes: four parameter bytes and the opcode. It answers the frequency and
// mode read (opcode 03) with four packed-BCD bytes, most significant first,
// in units of 10 Hz, and the mode byte; it takes a new frequency (opcode 01,
// the same BCD layout) and a new mode (opcode 07); other opcodes are ignored.
//
// Control FIFO lines: "freq HZ", "mode N", and the behaviours "normal",
// "silent", "nonbcd", "split", "extra"; "drop" and "back".
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_peer.h"

namespace varno::sim {

enum class Ft817Behaviour {
  Normal,
  Silent,  // takes commands, answers nothing
  NonBcd,  // answers a frequency byte that is not two decimal digits
  Split,   // answers in two pieces 40 ms apart
  Extra,   // answers with one stray byte after the answer
};

class Ft817 : public PtyPeer {
 public:
  static constexpr int kSplitDelayMs = 40;

  explicit Ft817(std::string devicePath, std::string controlFifo = {});
  ~Ft817() override;

  void setFrequency(uint32_t hz);  // rounded down to 10 Hz, as the radio shows it
  uint32_t frequency() const;
  void setMode(uint8_t mode);
  void setBehaviour(Ft817Behaviour behaviour);
  // Frequency reads answered or ignored so far.
  int polls() const;
  bool waitForPolls(int n, int timeoutMs) const;

  // The 5-byte answer to the frequency read.
  static std::vector<uint8_t> frequencyAnswer(uint32_t hz, uint8_t mode);

 private:
  void received(const uint8_t* bytes, size_t n) override;
  void control(const std::string& line) override;
  void timer() override;
  void command(const uint8_t cmd[5]);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  uint32_t frequency_ = 14074000;
  uint8_t mode_ = 0x01;  // USB
  Ft817Behaviour behaviour_ = Ft817Behaviour::Normal;
  int polls_ = 0;
  uint8_t cmd_[5] = {};
  size_t cmdLen_ = 0;
  std::vector<uint8_t> pending_;  // second piece of a split answer
};

}  // namespace varno::sim
