#pragma once
// The amplifier link worker: the only writer of the micro's serial port.
namespace varno {
struct Works;
void Linear(Works& works);
}  // namespace varno
