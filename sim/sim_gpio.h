#pragma once
// The GPIO register block as a page in memory.
#include "platform/gpio.h"

namespace varno::sim {

class SimGpioBlock final : public plat::GpioBlock {
 public:
  volatile uint32_t* map() override { return regs_; }

 private:
  volatile uint32_t regs_[plat::kGpioBlockWords] = {};
};

}  // namespace varno::sim
