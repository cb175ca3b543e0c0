/*
 * Emulates the GPIO register page. The station writes regs_ through map() and reports each write
 * with written(), which folds the set and clear words into latch_, copies latch bits into the
 * level word for lines selected as outputs, then tells the attached device. driveInput() changes
 * input lines in the level word and counts each watched change on an eventfd that takeEdges()
 * drains. Level updates use atomic read-modify-write, so outside drivers and the output refresh
 * never overwrite each other's bits.
 */
#include "sim/sim_gpio.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace varno::sim {

namespace {
// Register words of the block, from the BCM283x peripheral description.
constexpr unsigned kSelectWords = 3;  // function select 0..2: lines 0..29, three bits each
constexpr unsigned kSetWord = 7;
constexpr unsigned kClearWord = 10;
constexpr unsigned kLevelWord = 13;
constexpr uint32_t kButtonLines = 0x0FC00000;  // GPIO22..27, pulled up
}  // namespace

// The button lines start high, as their pull-ups hold them.
SimGpioBlock::SimGpioBlock() { regs_[kLevelWord] = kButtonLines; }

SimGpioBlock::~SimGpioBlock() {
  if (edges_ >= 0) ::close(edges_);
}

int SimGpioBlock::watchEdges(uint32_t lines) {
  if (edges_ < 0) edges_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  watched_ = lines;
  return edges_;
}

void SimGpioBlock::takeEdges() {
  uint64_t count = 0;
  if (edges_ < 0) return;
  [[maybe_unused]] ssize_t n = ::read(edges_, &count, sizeof count);
}

bool SimGpioBlock::isOutput(int line) const {
  const uint32_t select = __atomic_load_n(&regs_[line / 10], __ATOMIC_RELAXED);
  return ((select >> ((line % 10) * 3)) & 7u) == 1u;
}

void SimGpioBlock::driveInput(int line, bool high) {
  const uint32_t bit = 1u << line;
  const uint32_t before = high ? __atomic_fetch_or(&regs_[kLevelWord], bit, __ATOMIC_RELAXED)
                               : __atomic_fetch_and(&regs_[kLevelWord], ~bit, __ATOMIC_RELAXED);
  // The fetch returns the old level, so only a real change of a watched line counts as an edge;
  // driving a line to the level it already has does not.
  if (((before & bit) != 0) != high && (watched_.load() & bit) && edges_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(edges_, &one, sizeof one);
  }
}

void SimGpioBlock::showOutputs() {
  uint32_t outputs = 0;
  for (int line = 0; line < static_cast<int>(kSelectWords * 10); ++line)
    if (isOutput(line)) outputs |= 1u << line;
  uint32_t level = __atomic_load_n(&regs_[kLevelWord], __ATOMIC_RELAXED);
  const uint32_t latch = latch_.load(std::memory_order_relaxed);
  // The loop retries until the level word keeps its input bits and takes its output bits from the
  // latch. A concurrent driveInput, or a spurious failure of the weak exchange, reloads level and
  // tries again.
  while (!__atomic_compare_exchange_n(&regs_[kLevelWord], &level, (level & ~outputs) | (latch & outputs), true,
                                      __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

void SimGpioBlock::written(unsigned word) {
  // The set and clear words are zeroed as they are read, so each write the station makes is
  // applied to the latch only once.
  if (word == kSetWord)
    latch_.fetch_or(__atomic_exchange_n(&regs_[kSetWord], 0u, __ATOMIC_RELAXED), std::memory_order_relaxed);
  if (word == kClearWord)
    latch_.fetch_and(~__atomic_exchange_n(&regs_[kClearWord], 0u, __ATOMIC_RELAXED), std::memory_order_relaxed);
  showOutputs();
  if (device_) device_->linesChanged(*this);
}

}  // namespace varno::sim
