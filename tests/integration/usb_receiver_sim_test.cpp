// The whole station under varno-sim with the USB receiver switched on: the
// simulated receiver streams to the worker until the orderly stop; without
// it (--no-sim usb) the worker ends with its message, never touching the
// machine's own USB bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace varno::test {
namespace {

struct StationRun {
  int status;
  std::string log;
  std::string output;
};

StationRun runWithReceiver(const std::string& extra) {
  TempDir dir;
  const std::string root = dir.path() + "/station";
  std::filesystem::create_directories(root + "/opt/set");
  writeFile(root + "/opt/set/setup.txt", "EnableFFT: 1\n");
  CommandResult r = runCommand(std::string(VARNO_SIM_BINARY) + " --root " + root + " --quick --seconds 3" + extra);
  return {r.status, readFile(root + "/sim/varno.log"), r.output};
}

bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

TEST(UsbReceiverSim, TheSimulatedReceiverStreamsUntilTheStationStops) {
  const StationRun run = runWithReceiver("");
  ASSERT_EQ(run.status, 0) << run.output;
  for (const char* line : {"ZUR Device Opened", "ZUR ZOL ", "SYN Enabled", "SYN transfer starting",
                           "ZOLRead Operations end", "Communicator joined FFT end"})
    EXPECT_TRUE(has(run.log, line)) << line;
  EXPECT_FALSE(has(run.log, "CB result:")) << "no transfer failed";
  EXPECT_FALSE(has(run.log, "Cannot find ZUR Device"));
}

TEST(UsbReceiverSim, WithoutTheReceiverTheWorkerEndsWithItsMessage) {
  const StationRun run = runWithReceiver(" --no-sim usb");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(has(run.log, "Cannot find ZUR Device")) << run.log;
  EXPECT_FALSE(has(run.log, "ZUR Device Opened"));
}

}  // namespace
}  // namespace varno::test
