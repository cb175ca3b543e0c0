#pragma once
// Shared test fixtures: a temporary root with the simulated hardware installed,
// and a station record wired to its own storage as start-up wires it.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/works.h"
#include "radio/trx_params.h"
#include "sim/simulator.h"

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

// Takes every queued link command off the ring, oldest first.
std::vector<int> drainCommandRing(Works& works);

std::string readFile(const std::string& path);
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

// Waits until the file holds text at or after offset `from`: the offset of
// the text, or npos after a minute (a guard against a hang, never a time a
// test expects).
size_t waitForFileText(const std::string& file, const std::string& text, size_t from = 0);

// varno-sim --quick running in its root (made if missing) until stop() sends
// F12 through the simulated panel; the destructor stops it too. Its
// --seconds only ends a station that hangs.
class SimRun {
 public:
  explicit SimRun(std::string root);
  ~SimRun();
  SimRun(const SimRun&) = delete;
  SimRun& operator=(const SimRun&) = delete;

  const std::string& root() const { return root_; }
  // Sends a command to the simulated panel (ROOT/sim/panel) and waits for its
  // answer in ROOT/sim/panel.log: the answer line ("snap F.png ok", "... error:
  // why"), empty when none came.
  std::string panel(const std::string& line);
  // Writes one line into the control FIFO ROOT/sim/NAME once it is there.
  bool control(const std::string& name, const std::string& line);
  // F12, then the station's exit status and output.
  CommandResult stop();

 private:
  std::string root_;
  CommandResult result_;
  std::thread station_;
};

}  // namespace varno::test
