#pragma once
// Input devices: the six front-panel push-buttons and the front-panel micro on
// GPIO, and the service keyboard.
#include <atomic>
#include <cstdint>

namespace varno {

struct Works;

// Long-press time of the push-buttons, seconds (setup key BTN_longpress_Time).
extern std::atomic<double> TIME_LONG_PRESS;

// Buttons held down from the browser panel, bit b-1 for button b. The
// push-button worker reads them as pressed lines, so that a press from a
// browser takes the panel's own debounce, long-press, repeat and
// one-button-at-a-time path into key dispatch. Whoever holds one wakes the
// worker (wakePushButtons).
extern std::atomic<unsigned> remoteHeldButtons;

// The push-button worker: debounces the buttons and hands their events to key
// dispatch; also exchanges the tinyCmd mailbox and the supply polls with the
// front-panel micro.
void GPIO(Works& works);
// Wakes the push-button worker from its sleep between button presses: a code
// was posted to its mailbox, or a button is held from a browser.
void wakePushButtons();
// Front-panel micro request codes.
constexpr uint8_t kTinyReboot = 0xC5;
constexpr uint8_t kTinySplash = 0xB5;
constexpr uint8_t kTinyRemoteOn = 0x95;
constexpr uint8_t kTinyRemoteOff = 0xA5;

// Posts a request to the front-panel micro: waits until the mailbox is empty.
// Without a GPIO worker (EnableGPIO not "1") nobody empties it: the code is dropped.
// Posted from the GPIO worker's own thread (key dispatch), it does not wait.
void postTinyCmd(Works& works, uint8_t code);
// Posts a code for the front-panel micro from the push-button worker's own
// thread, where key dispatch runs; false on any other thread. The worker
// cannot wait for itself to empty the mailbox: a code that finds it taken
// waits in the worker's own queue and goes out after the one there.
bool postFromPushButtonWorker(Works& works, uint8_t code);
// The keyboard worker: service keys of a USB keyboard (F12 ends the program).
void keyb(Works& works);

// GPIO lines of the panel.
constexpr int kMicroDataLine = 4;    // front-panel micro link, data (output, input while a reply is read)
constexpr int kMicroClockLine = 6;   // front-panel micro link, clock
constexpr int kFwUpdateLine = 13;    // low while a firmware update is armed
constexpr int kAliveLine = 16;       // driven high on every loop
constexpr int kFirstButtonLine = 22;  // buttons 1..6 on GPIO22..27, low = pressed

// One exchange with the front-panel micro over the GPIO block: the command
// byte out, the low eight bits of the reply back. Used by the GPIO worker;
// exposed for tests.
uint8_t exchangeWithMicro(uint8_t command);

}  // namespace varno
