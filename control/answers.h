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

// Carries out one parsed request and returns the text to send (empty: none).
std::string answerRequest(Works& works, const Request& request);

// The operating frequency of work mode 0: the one a client gave, until the
// amplifier measures another; else the amplifier's measurement.
uint32_t workMode0Frequency(Works& works);

// The active errors as one line of text ("HI SWR error, Comm Err ST"), or
// "No Fault".
std::string faultText(const Works& works);

// "VARNO HF amplifier, software 00.064, micro ..." for get_info.
std::string infoText(const Works& works);

}  // namespace varno::control
