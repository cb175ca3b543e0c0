// The Pi 4's block lies above 2 GiB: a 32-bit (armhf) build needs a 64-bit
// file offset to map it from /dev/mem.
#define _FILE_OFFSET_BITS 64
#include "platform/gpio.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <unistd.h>

#ifdef VARNO_HAVE_LIBGPIOD
#include <gpiod.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/log.h"
#include "platform/paths.h"

namespace varno::plat {
namespace {

constexpr size_t kBlockBytes = kGpioBlockWords * 4;

std::string readWhole(const char* stationPath) {
  std::ifstream in(hostPath(stationPath), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// nullptr when the device cannot be opened or mapped; mapErrno is set to the
// errno of a failed mapping.
volatile uint32_t* mapDevice(const char* stationPath, uint64_t offset, int& mapErrno) {
  int fd = ::open(hostPath(stationPath).c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* p = mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
  const int err = errno;
  ::close(fd);
  if (p == MAP_FAILED) {
    logErr("GPIO: can't map %s at 0x%llx: %s", stationPath, static_cast<unsigned long long>(offset),
           std::strerror(err));
    errno = mapErrno = err;
    return nullptr;
  }
  return static_cast<volatile uint32_t*>(p);
}

BoardGpioBlock g_board;
GpioBlock* g_current = &g_board;

}  // namespace

std::optional<uint64_t> peripheralBase(std::string_view ranges) {
  auto cell = [&](size_t i) {
    uint32_t v = 0;
    for (size_t b = 0; b < 4; ++b) v = (v << 8) | static_cast<uint8_t>(ranges[i * 4 + b]);
    return v;
  };
  const size_t cells = ranges.size() / 4;
  if (cells < 3 || ranges.size() % 4 != 0) return std::nullopt;
  // One parent cell (Pi 1-3): child, parent, size. Two (Pi 4): child, parent
  // high, parent low, size; the high cell is 0 for the 32-bit address.
  if (cell(1) != 0) return cell(1);
  if (cells >= 4 && cell(2) != 0) return cell(2);
  return std::nullopt;
}

#ifdef VARNO_HAVE_LIBGPIOD
struct BoardGpioBlock::LineEdges {
  gpiod_chip* chip = nullptr;  // holds the lines until closed
  int epoll = -1;              // the lines' event descriptors
  ~LineEdges() {
    if (epoll >= 0) ::close(epoll);
    if (chip) gpiod_chip_close(chip);
  }
};

int BoardGpioBlock::watchEdges(uint32_t lines) {
  if (edges_) return edges_->epoll;
  constexpr const char* kChip = "/dev/gpiochip0";
  unsigned offsets[32];
  unsigned count = 0;
  for (unsigned line = 0; line < 32; ++line)
    if (lines & (1u << line)) offsets[count++] = line;
  auto watched = std::make_unique<LineEdges>();
  watched->chip = gpiod_chip_open(hostPath(kChip).c_str());
  if (!watched->chip) {
    logErr("GPIO: no line edges, can't open %s: %s", kChip, std::strerror(errno));
    return -1;
  }
  gpiod_line_bulk bulk;
  // The pull-ups come from the register block; the bias is left as it is.
  const gpiod_line_request_config config{"varno buttons", GPIOD_LINE_REQUEST_EVENT_BOTH_EDGES, 0};
  watched->epoll = epoll_create1(EPOLL_CLOEXEC);
  bool ok = watched->epoll >= 0 && gpiod_chip_get_lines(watched->chip, offsets, count, &bulk) == 0 &&
            gpiod_line_request_bulk(&bulk, &config, nullptr) == 0;
  for (unsigned i = 0; ok && i < count; ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = gpiod_line_event_get_fd(gpiod_line_bulk_get_line(&bulk, i));
    ok = ev.data.fd >= 0 && epoll_ctl(watched->epoll, EPOLL_CTL_ADD, ev.data.fd, &ev) == 0;
  }
  if (!ok) {
    logErr("GPIO: no line edges, can't watch the lines of %s: %s", kChip, std::strerror(errno));
    return -1;
  }
  logInfo("GPIO: line edges from %s", kChip);
  edges_ = std::move(watched);
  return edges_->epoll;
}

void BoardGpioBlock::takeEdges() {
  if (!edges_) return;
  epoll_event ready[32];
  const int n = epoll_wait(edges_->epoll, ready, 32, 0);
  // The kernel keeps up to 16 events a line: a bouncing contact leaves several.
  gpiod_line_event events[16];
  for (int i = 0; i < n; ++i) gpiod_line_event_read_fd_multiple(ready[i].data.fd, events, 16);
}
#else
struct BoardGpioBlock::LineEdges {};

int BoardGpioBlock::watchEdges(uint32_t) {
  logInfo("GPIO: no line edges in this build (without libgpiod)");
  return -1;
}

void BoardGpioBlock::takeEdges() {}
#endif

BoardGpioBlock::BoardGpioBlock() = default;

BoardGpioBlock::~BoardGpioBlock() {
  if (regs_) munmap(const_cast<uint32_t*>(regs_), kBlockBytes);
}

volatile uint32_t* BoardGpioBlock::map() {
  if (regs_) return regs_;
  // The Pi 5's GPIO sits behind its RP1 chip with another register layout:
  // writing the BCM283x words there would drive unrelated lines.
  if (readWhole("/proc/device-tree/compatible").find("brcm,bcm2712") != std::string::npos) {
    logErr("GPIO: this board (BCM2712, Raspberry Pi 5) has no BCM283x GPIO block");
    return nullptr;
  }
  if ((regs_ = mapDevice("/dev/gpiomem", 0, mapErrno_))) {
    logInfo("GPIO: block mapped from /dev/gpiomem");
    return regs_;
  }
  const int gpiomemErrno = errno;
  std::optional<uint64_t> base = peripheralBase(readWhole("/proc/device-tree/soc/ranges"));
  if (!base) {
    logErr("GPIO: no /dev/gpiomem (%s) and no peripheral base in /proc/device-tree/soc/ranges",
           std::strerror(gpiomemErrno));
    return nullptr;
  }
  const uint64_t address = *base + kGpioFromPeripheralBase;
  if ((regs_ = mapDevice("/dev/mem", address, mapErrno_))) {
    logInfo("GPIO: block mapped from /dev/mem at 0x%llx", static_cast<unsigned long long>(address));
    return regs_;
  }
  logErr("GPIO: neither /dev/gpiomem (%s) nor /dev/mem at 0x%llx can be opened (%s)", std::strerror(gpiomemErrno),
         static_cast<unsigned long long>(address), std::strerror(errno));
  return nullptr;
}

GpioBlock& gpioBlock() { return *g_current; }
void setGpioBlock(GpioBlock* replacement) { g_current = replacement ? replacement : &g_board; }

}  // namespace varno::plat
