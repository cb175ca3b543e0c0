#include "platform/gpio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace varno::plat {
namespace {

class DevMemGpio final : public GpioBlock {
 public:
  volatile uint32_t* map() override {
    if (regs_) return regs_;
    int fd = ::open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, kGpioBlockWords * 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kGpioBase);
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    regs_ = static_cast<volatile uint32_t*>(p);
    return regs_;
  }

 private:
  volatile uint32_t* regs_ = nullptr;
};

DevMemGpio g_devmem;
GpioBlock* g_current = &g_devmem;

}  // namespace

GpioBlock& gpioBlock() { return *g_current; }
void setGpioBlock(GpioBlock* replacement) { g_current = replacement ? replacement : &g_devmem; }

}  // namespace varno::plat
