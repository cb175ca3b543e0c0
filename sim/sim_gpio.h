#pragma once
// The GPIO register block as a page in memory, behaving like the BCM283x
// block towards the station: writes to the output set and clear registers
// drive the lines configured as outputs, the level register shows every line.
// Lines configured as inputs are driven from outside: the push-buttons (held
// high by their pull-ups until pressed) and the simulated front-panel micro,
// which watches the station's outputs through a GpioDevice. A change of a
// watched input line makes the edge descriptor readable, as the GPIO
// character device does on the board.
#include <atomic>
#include <cstdint>

#include "platform/gpio.h"

namespace varno::sim {

class SimGpioBlock;

// A device on the lines: told after every register write of the station.
class GpioDevice {
 public:
  virtual ~GpioDevice() = default;
  virtual void linesChanged(SimGpioBlock& gpio) = 0;
};

class SimGpioBlock final : public plat::GpioBlock {
 public:
  SimGpioBlock();
  ~SimGpioBlock() override;
  SimGpioBlock(const SimGpioBlock&) = delete;
  SimGpioBlock& operator=(const SimGpioBlock&) = delete;
  volatile uint32_t* map() override { return regs_; }
  void written(unsigned word) override;
  int watchEdges(uint32_t lines) override;
  void takeEdges() override;

  // Installed before the station starts, removed after it stopped.
  void attach(GpioDevice* device) { device_ = device; }

  // What the station drives: whether line is an output, and its output level.
  bool isOutput(int line) const;
  bool outputHigh(int line) const { return (latch_.load(std::memory_order_relaxed) >> line) & 1u; }
  // Drives an input line from outside (thread-safe against the station's reads).
  void driveInput(int line, bool high);

 private:
  void showOutputs();

  volatile uint32_t regs_[plat::kGpioBlockWords] = {};
  // Output latch: written from the station's thread, read by the devices' threads.
  std::atomic<uint32_t> latch_{0};
  GpioDevice* device_ = nullptr;
  std::atomic<uint32_t> watched_{0};  // lines whose changes are edges
  std::atomic<int> edges_{-1};        // eventfd, counts the edges
};

}  // namespace varno::sim
