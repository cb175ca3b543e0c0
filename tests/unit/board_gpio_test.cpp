// Finding the GPIO block on the board: /dev/gpiomem first, then /dev/mem at the
// peripheral base the device tree gives. The devices are files under a
// temporary root, so the test sees which file and which offset were mapped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gpio.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

using plat::LogLevel;

std::string cells(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((w >> shift) & 0xFF);
  return out;
}

const std::string kPi1Ranges = cells({0x7E000000, 0x20000000, 0x02000000, 0x40000000, 0x40000000, 0x00001000});
const std::string kPi3Ranges = cells({0x7E000000, 0x3F000000, 0x01000000, 0x40000000, 0x40000000, 0x00001000});
const std::string kPi4Ranges = cells({0x7E000000, 0, 0xFE000000, 0x01800000, 0x7C000000, 0, 0xFC000000, 0x02000000});

TEST(BoardGpio, PeripheralBaseFromTheDeviceTree) {
  struct Case {
    const char* board;
    std::string ranges;
    std::optional<uint64_t> base;
  } const cases[] = {
      {"Pi 1 and Zero", kPi1Ranges, 0x20000000},
      {"Pi 2 and 3", kPi3Ranges, 0x3F000000},
      {"Pi 4", kPi4Ranges, 0xFE000000},
      {"empty file", "", std::nullopt},
      {"two cells", cells({0x7E000000, 0x3F000000}), std::nullopt},
      {"not whole cells", kPi3Ranges.substr(0, 13), std::nullopt},
      {"no parent address", cells({0x7E000000, 0, 0, 0x01000000}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::peripheralBase(c.ranges), c.base) << c.board;
}

// A root with whichever device files a case has. Each device file holds a
// marker in the level register (word 13) of the page at the place the
// station must map, so a wrong offset reads something else.
class Board : public ::testing::Test {
 protected:
  static constexpr uint32_t kLevelWord = 13;

  Board() { plat::setRoot(dir.path()); }
  ~Board() override { plat::setRoot(""); }

  void device(const std::string& stationPath, uint64_t blockAt, uint32_t marker) {
    const std::string file = dir.path() + stationPath;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    { std::ofstream create(file); }
    // Sparse: /dev/mem at the Pi 4's base is a 4 GiB file with one page written.
    std::filesystem::resize_file(file, blockAt + plat::kGpioBlockWords * 4);
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(blockAt + kLevelWord * 4));
    out.write(reinterpret_cast<const char*>(&marker), 4);
  }
  void deviceTree(const std::string& name, const std::string& contents) {
    std::filesystem::create_directories(dir.path() + "/proc/device-tree/soc");
    writeFile(dir.path() + "/proc/device-tree/" + name, contents);
  }

  TempDir dir;
  plat::LogCapture log;
};

TEST_F(Board, GpiomemComesFirstAtOffsetZero) {
  device("/dev/gpiomem", 0, 0x600D);
  device("/dev/mem", 0x3F200000, 0xBAD);
  deviceTree("soc/ranges", kPi3Ranges);
  plat::BoardGpioBlock block;
  volatile uint32_t* regs = block.map();
  ASSERT_NE(regs, nullptr);
  EXPECT_EQ(regs[kLevelWord], 0x600Du);
  EXPECT_TRUE(log.contains("GPIO: block mapped from /dev/gpiomem", LogLevel::Info));
}

TEST_F(Board, WithoutGpiomemDevMemAtTheBoardsOwnBase) {
  struct Case {
    const char* board;
    const std::string& ranges;
    uint64_t block;
  } const cases[] = {
      {"Pi 1", kPi1Ranges, 0x20200000},
      {"Pi 3", kPi3Ranges, 0x3F200000},
      {"Pi 4", kPi4Ranges, 0xFE200000},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir.path() + "/dev");
    device("/dev/mem", c.block, 0x1234);
    deviceTree("soc/ranges", c.ranges);
    plat::BoardGpioBlock block;
    volatile uint32_t* regs = block.map();
    ASSERT_NE(regs, nullptr) << c.board;
    EXPECT_EQ(regs[kLevelWord], 0x1234u) << c.board;
  }
}

TEST_F(Board, EachMissingPieceIsOneClearLine) {
  struct Case {
    const char* what;
    bool devMem;
    bool ranges;
    const char* line;
  } const cases[] = {
      {"no device at all", false, true, "GPIO: neither /dev/gpiomem"},
      {"no device tree", true, false, "no peripheral base in /proc/device-tree/soc/ranges"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir.path() + "/dev");
    std::filesystem::remove_all(dir.path() + "/proc");
    if (c.devMem) device("/dev/mem", 0x3F200000, 1);
    if (c.ranges) deviceTree("soc/ranges", kPi3Ranges);
    log.clear();
    plat::BoardGpioBlock block;
    EXPECT_EQ(block.map(), nullptr) << c.what;
    EXPECT_EQ(log.lines().size(), 1u) << c.what;
    EXPECT_TRUE(log.contains(c.line, LogLevel::Err)) << c.what;
  }
}

TEST_F(Board, APi5IsRefusedRatherThanWrittenBlindly) {
  device("/dev/gpiomem", 0, 1);
  deviceTree("compatible", std::string("raspberrypi,5-model-b\0brcm,bcm2712\0", 36));
  plat::BoardGpioBlock block;
  EXPECT_EQ(block.map(), nullptr);
  EXPECT_TRUE(log.contains("BCM2712", LogLevel::Err));
}

}  // namespace
}  // namespace varno::test
