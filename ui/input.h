#pragma once
// Input devices: the six front-panel push-buttons and the front-panel micro on
// GPIO, and the service keyboard.
#include <atomic>

namespace varno {

struct Works;

// Long-press time of the push-buttons, seconds (setup key BTN_longpress_Time).
extern std::atomic<double> TIME_LONG_PRESS;

// The push-button worker; also shifts the tinyCmd mailbox out to the front-panel micro.
void GPIO(Works& works);
// The keyboard worker (F12 ends the program).
void keyb(Works& works);

}  // namespace varno
