#pragma once
// The strip of live values under the browser panel's screen, as one JSON
// object read from the fields the station already keeps: powers in watts,
// SWR, the two PA temperatures in degrees Celsius, the fan in percent, transmit
// state and the active errors as text.
#include <string>

namespace varno {

struct Works;

std::string panelValuesJson(const Works& works);

}  // namespace varno
