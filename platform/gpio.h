#pragma once
// The BCM283x GPIO register block (function select, set, clear, level, pull-up).
// The product maps it from /dev/gpiomem, or from /dev/mem at the board's
// peripheral base; the simulator supplies a page in memory whose level
// register it drives. Edges on input lines come from the GPIO character
// device (libgpiod) where the build has it, or from the simulator.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace varno::plat {

constexpr unsigned kGpioBlockWords = 1024;  // one 4 KiB page
// The block's place from the start of the peripherals. The peripherals start
// at 0x20000000 on Pi 1 and Zero, 0x3F000000 on Pi 2 and 3, 0xFE000000 on Pi 4.
constexpr uint64_t kGpioFromPeripheralBase = 0x200000;

class GpioBlock {
 public:
  virtual ~GpioBlock() = default;
  // The register block, or nullptr when it cannot be mapped.
  virtual volatile uint32_t* map() = 0;
  // After map() failed: the errno of the mapping when a device could be
  // opened but not mapped; 0 when no device could be opened at all.
  virtual int mapErrno() const { return 0; }
  // Called after the station wrote register word `word`. Hardware needs
  // nothing; a simulated block reacts to the new outputs here, as the
  // devices on the lines would.
  virtual void written(unsigned word) { (void)word; }
  // Starts watching the input lines of the mask (bit n for GPIOn) for edges:
  // the descriptor returned turns readable when one of them changes level.
  // -1 when this block gives no edges (each failure logged): the lines must
  // then be scanned.
  virtual int watchEdges(uint32_t lines) {
    (void)lines;
    return -1;
  }
  // Takes the edges seen so far, so that the descriptor waits for the next.
  virtual void takeEdges() {}
};

// The block on the board: /dev/gpiomem first (no root needed, the block at
// offset 0 on every model), else /dev/mem at the peripheral base that the
// device tree gives. Each failure is logged with its reason.
class BoardGpioBlock final : public GpioBlock {
 public:
  BoardGpioBlock();
  ~BoardGpioBlock() override;
  volatile uint32_t* map() override;
  int mapErrno() const override { return mapErrno_; }
  // Edges through libgpiod from /dev/gpiochip0; -1 in a build without it.
  int watchEdges(uint32_t lines) override;
  void takeEdges() override;

 private:
  volatile uint32_t* regs_ = nullptr;
  int mapErrno_ = 0;
  struct LineEdges;  // the watched lines, in a build with libgpiod
  std::unique_ptr<LineEdges> edges_;
};

// The peripherals' physical base from /proc/device-tree/soc/ranges: big-endian
// cells (child address, parent address, size), the parent address in one cell
// on Pi 1-3 and in two on Pi 4. nullopt when the text is not such a table.
std::optional<uint64_t> peripheralBase(std::string_view ranges);

GpioBlock& gpioBlock();
void setGpioBlock(GpioBlock* replacement);  // nullptr restores the board's block

}  // namespace varno::plat
