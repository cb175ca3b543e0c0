#pragma once
// The BCM283x GPIO register block (function select, set, clear, level, pull-up).
// The product maps it from /dev/mem; the simulator supplies a page in memory
// whose level register it drives.
#include <cstdint>

namespace varno::plat {

constexpr uint32_t kGpioBase = 0x3F200000;
constexpr unsigned kGpioBlockWords = 1024;  // one 4 KiB page

class GpioBlock {
 public:
  virtual ~GpioBlock() = default;
  // The register block, or nullptr when it cannot be mapped.
  virtual volatile uint32_t* map() = 0;
  // Called after the station wrote register word `word`. Hardware needs
  // nothing; a simulated block reacts to the new outputs here, as the
  // devices on the lines would.
  virtual void written(unsigned word) { (void)word; }
};

GpioBlock& gpioBlock();
void setGpioBlock(GpioBlock* replacement);  // nullptr restores /dev/mem

}  // namespace varno::plat
