#pragma once
// The simulated front panel: the command FIFO ROOT/sim/panel, one command a
// line, "press N" (a short press of push-button N, 1..6), "hold N MS" (button
// N held MS milliseconds), "key NAME" (F1..F12, SYSRQ on the keyboard),
// "snap FILE.png" (the screen now), "heap" (the allocator's figures in kB:
// "heap ok arena A in-use U free F mmap M arenas N"). Buttons are played on the simulated GPIO
// lines with contact bounce and human timing, keys as the Linux input events
// of a USB keyboard on the FIFO ROOT/dev/input/by-id/...-event-kbd. Each
// command answers one line in ROOT/sim/panel.log once it has been acted on
// ("press 3 ok", "hold 4 800 ok", "key F12 ok", "snap FILE ok", or "... error:
// why"), so a script can wait for it; the front-panel micro reports there too.
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "sim/panel_micro.h"
#include "sim/sim_gpio.h"

namespace varno::sim {

class PanelFifo {
 public:
  using Snapshot = std::function<bool(const std::string& file)>;
  PanelFifo(const std::string& root, SimGpioBlock& gpio, Snapshot snapshot);
  ~PanelFifo();
  PanelFifo(const PanelFifo&) = delete;
  PanelFifo& operator=(const PanelFifo&) = delete;

  // Executes one command line and reports it in the log; false when it is not understood.
  bool execute(const std::string& line);

  // The station path of the simulated keyboard.
  static constexpr const char* kKeyboardPath = "/dev/input/by-id/usb-VARNO_Sim_Keyboard-event-kbd";
  // How long a "press" holds the button.
  static constexpr unsigned kShortPressMs = 100;

  PanelMicro& micro() { return micro_; }

 private:
  void run();
  void report(const std::string& line);
  void pushButton(int button, unsigned holdMs);
  void bounce(int line, bool settleHigh);
  bool typeKey(const std::string& name);

  std::string fifoPath_;
  SimGpioBlock& gpio_;
  Snapshot snapshot_;
  PanelMicro micro_;
  std::mutex logMutex_;
  std::FILE* log_ = nullptr;
  int keyboardFd_ = -1;
  std::mt19937 bounceRandom_{20261213};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace varno::sim
