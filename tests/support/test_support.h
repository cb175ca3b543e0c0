#pragma once
// Shared test fixtures: a temporary root with the simulated hardware installed,
// and a station record wired to its own storage as start-up wires it.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "radio/trx_params.h"
#include "sim/simulator.h"
#include "station/works.h"

namespace varno::test {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A station record with the simulated hardware under a temporary root. The
// record is wired to its setup record, locks and parameter record, and holds
// the InitGlobalVar defaults and the default setup.
class SimStation {
 public:
  explicit SimStation(sim::SimOptions options = {});
  ~SimStation();

  Works& works() { return *works_; }
  SetupRecord& setup() { return setup_; }
  sim::Simulator& sim() { return *sim_; }
  const std::string& root() const { return root_.path(); }
  // A station path resolved under the root.
  std::string host(const std::string& stationPath) const { return root_.path() + stationPath; }

 private:
  TempDir root_;
  std::unique_ptr<sim::Simulator> sim_;
  SetupRecord setup_{};
  std::mutex wsMutex_, sendMutex_, trxMutex_;
  TrxParams trx_;
  std::unique_ptr<Works> works_;
};

// Simulator options with no simulated device running: the station's record and
// its files alone, and no thread besides the test's own.
sim::SimOptions withoutDevices();

// While it lives, the process has no free file descriptor (the soft limit is
// lowered and the rest taken), so every open fails with EMFILE; all are given
// back at the end. No other thread may start or end meanwhile: the sanitizers'
// runtime checks memory through a pipe and, without a descriptor for it,
// reports a fault that is not there. Use it with a station withoutDevices().
class NoFreeDescriptors {
 public:
  NoFreeDescriptors();
  ~NoFreeDescriptors();
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

 private:
  uint64_t savedLimit_ = 0;
  std::vector<int> taken_;
};

// A record ready for supervisor ticks on the given screen: work mode 0, no
// LAN reader, the picture taken as loaded, screens and tables filled.
void readyForTicks(Works& works, FbInfo& fb, PlotBuffers& plots);

// Takes every queued link command off the ring, oldest first.
std::vector<int> drainCommandRing(Works& works);

std::string readFile(const std::string& path);
// Waits until the file holds text at or after offset from; false after the hang guard.
bool waitForText(const std::string& file, const std::string& text, size_t from = 0);
void writeFile(const std::string& path, const std::string& contents);
std::vector<std::string> splitLines(const std::string& text);
// How many times what occurs in text (overlapping occurrences count).
size_t countOf(const std::string& text, const std::string& what);

struct CommandResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string output;  // standard output and standard error
};
// Runs a shell command line and collects what it printed.
CommandResult runCommand(const std::string& command);

// The fonts the drawing tests load (Debian's fonts-dejavu-core).
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Writes one control line into a simulator's FIFO (DIR/sim/amp, ...); false when nobody reads it.
bool writeControlLine(const std::string& fifo, const std::string& line);

// How long a test waits for what it expects before it calls the wait a hang.
constexpr uint64_t kHangGuardMs = 60000;

// Polls pred every 10 ms until it holds; false when timeoutMs passed first (a hang guard).
template <typename Pred>
bool pollUntil(Pred pred, uint64_t timeoutMs = kHangGuardMs) {
  const uint64_t end = plat::nowMs() + timeoutMs;
  while (!pred()) {
    if (plat::nowMs() > end) return false;
    plat::sleepMs(10);
  }
  return true;
}

}  // namespace varno::test
