#pragma once
// The simulated front-panel micro on the GPIO lines, from its bit-serial link:
// GPIO6 is the clock, GPIO4 the data line. A command is 8 bits, most
// significant first, each taken on a falling clock edge that follows a rising
// one. When the host turns the data line into an input the micro answers with
// 12 bits, one put on the line at each falling clock edge: four marker bits,
// then the reply byte. The host turning the data line back into an output ends
// the answer. Polls 0xD0..0xD3 answer the firmware version and the 12 V, 15 V
// and amplifier supply readings; the requests 0xB0, 0xC5, 0xB5, 0x95, 0xA5 and
// 0x85 are accepted (answer 0). Every command is reported to the panel log.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/sim_gpio.h"

namespace varno::sim {

class PanelMicro final : public GpioDevice {
 public:
  using Report = std::function<void(const std::string& line)>;
  explicit PanelMicro(Report report) : report_(std::move(report)) {}

  void linesChanged(SimGpioBlock& gpio) override;

  // Readings the polls answer (ADC counts, 0..255).
  std::atomic<uint8_t> version{0x12};
  std::atomic<uint8_t> supply12{141};
  std::atomic<uint8_t> supply15{177};
  std::atomic<uint8_t> supplyAmp{163};

 private:
  enum class Phase { Receiving, Answering };
  void commandReceived(uint8_t command);

  Report report_;
  Phase phase_ = Phase::Receiving;
  bool clockHigh_ = false;
  bool armed_ = false;  // a rising edge was seen: the next falling edge carries a bit
  int bits_ = 0;
  uint8_t command_ = 0;
  uint16_t answer_ = 0;
  int answerBits_ = 0;
};

}  // namespace varno::sim
