#pragma once
// What the station answers on the control port: the values it already keeps
// (meters, error list, frequency, bypass), read where they live, and the few
// things a client may change, through the same paths the front panel uses.
#include <cstdint>
#include <string>

#include "control/protocol.h"

namespace varno {
struct Works;
}

namespace varno::control {

// How often clients may switch the amplifier: each switch rewrites the
// antenna file on the SD card and queues link commands under the key lock, so
// a client looping on it would wear the card and stall the front panel. A few
// switches at once, then one every kRefillMs; the station's one limit, shared
// by all its clients.
class ActuationLimit {
 public:
  static constexpr unsigned kBurst = 3;
  static constexpr uint64_t kRefillMs = 333;
  // Takes one switch at `nowMs`; false when none is left.
  bool take(uint64_t nowMs);

 private:
  unsigned left_ = kBurst;
  uint64_t refilledAt_ = 0;
  bool refusing_ = false;  // inside a spell of refusals, logged once
};

// Carries out one parsed request and returns the text to send (empty: none).
// Switches of the amplifier are counted against `limit`.
std::string answerRequest(Works& works, const Request& request, ActuationLimit& limit);

// The operating frequency of work mode 0: the one a client gave, until the
// amplifier measures another; else the amplifier's measurement.
uint32_t workMode0Frequency(Works& works);

// The active errors as one line of text ("HI SWR error, Comm Err ST"), or
// "No Fault".
std::string faultText(const Works& works);

// "VARNO HF amplifier, software 00.064, micro ..." for get_info.
std::string infoText(const Works& works);

}  // namespace varno::control
