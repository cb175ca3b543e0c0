/*
 * Decodes the host's bit-serial commands from GPIO line changes and shifts a 12-bit answer back.
 * linesChanged() follows the data line's direction to switch between receiving and answering. Once
 * eight bits are in, commandReceived() picks the reply.
 */
#include "sim/panel_micro.h"

#include <cstdio>

namespace varno::sim {

namespace {
constexpr int kData = 4;
constexpr int kClock = 6;
constexpr int kCommandBits = 8;
constexpr int kAnswerBits = 12;
constexpr uint16_t kAnswerMarker = 0xA00;  // the four bits before the reply byte
}  // namespace

void PanelMicro::commandReceived(uint8_t command) {
  uint8_t reply = 0;
  const char* what = nullptr;
  switch (command) {
    case 0xD0: reply = version; what = "version"; break;
    case 0xD1: reply = supply12; what = "12 V"; break;
    case 0xD2: reply = supply15; what = "15 V"; break;
    case 0xD3: reply = supplyAmp; what = "amplifier supply"; break;
    case 0xB0: case 0xC5: case 0xB5: case 0x95: case 0xA5: case 0x85: what = "request"; break;
    default: what = "unknown"; break;
  }
  // Requests and unknown commands still get the marker, with reply 0; supply12 at 141 (0x8D), for
  // example, gives 0xA8D.
  answer_ = static_cast<uint16_t>(kAnswerMarker | reply);
  char line[64];
  std::snprintf(line, sizeof line, "micro %02X %s", command, what);
  report_(line);
}

void PanelMicro::linesChanged(SimGpioBlock& gpio) {
  const bool dataOut = gpio.isOutput(kData);
  // Answering starts only if the host releases the data line after exactly eight bits; an earlier
  // release leaves the bit count as it was.
  if (phase_ == Phase::Receiving && !dataOut && bits_ == kCommandBits) {
    phase_ = Phase::Answering;
    answerBits_ = 0;
  } else if (phase_ == Phase::Answering && dataOut) {
    phase_ = Phase::Receiving;
    bits_ = 0;
    armed_ = false;
  }

  // The clock counts as high only while the host drives it high as an output.
  const bool clock = gpio.isOutput(kClock) && gpio.outputHigh(kClock);
  const bool rising = clock && !clockHigh_;
  const bool falling = !clock && clockHigh_;
  clockHigh_ = clock;

  if (phase_ == Phase::Receiving && dataOut) {
    if (rising) {
      if (bits_ == kCommandBits) bits_ = 0;  // a new command without an answer taken
      armed_ = true;
    } else if (falling && armed_) {
      armed_ = false;
      // After eight shifts the byte holds exactly the last eight bits, so nothing needs clearing
      // between commands.
      command_ = static_cast<uint8_t>((command_ << 1) | (gpio.outputHigh(kData) ? 1 : 0));
      if (++bits_ == kCommandBits) commandReceived(command_);
    }
  } else if (phase_ == Phase::Answering && falling && answerBits_ < kAnswerBits) {
    // Bits go out most significant first, so 0xA8D puts 1010 and then 1000 1101 on the line; later
    // falling edges leave the last bit in place.
    const int bit = (answer_ >> (kAnswerBits - 1 - answerBits_)) & 1;
    ++answerBits_;
    gpio.driveInput(kData, bit != 0);
  }
}

}  // namespace varno::sim
