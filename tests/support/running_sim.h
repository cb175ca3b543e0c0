#pragma once
// varno-sim running as a child process in a root directory until the test
// stops it, operated through the simulated front panel DIR/sim/panel.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace varno::test {

class RunningSim {
 public:
  // In a fresh temporary root.
  RunningSim();
  // In root (kept after the run, so that a later run restarts the same station).
  explicit RunningSim(const std::string& root);
  ~RunningSim();
  RunningSim(const RunningSim&) = delete;
  RunningSim& operator=(const RunningSim&) = delete;

  static bool waitFor(const std::function<bool()>& done, unsigned ms = 10000);

  // Sends a panel command and waits for its acknowledgement; returns it.
  std::string command(const std::string& line);
  // Waits for the station to exit; its status, -1 when it did not.
  int waitExit(unsigned ms = 15000);

  std::string log() const { return readFile(root_ + "/sim/varno.log"); }
  std::string acks() const { return readFile(root_ + "/sim/panel.log"); }
  const std::string& root() const { return root_; }

 private:
  void start();

  std::unique_ptr<TempDir> dir_;
  std::string root_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace varno::test
