#pragma once
// The simulated front panel's command FIFO ROOT/sim/panel: one command a line,
// "press N", "hold N MS", "key NAME", "snap FILE.png".
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace varno::sim {

class PanelFifo {
 public:
  using Snapshot = std::function<bool(const std::string& file)>;
  PanelFifo(std::string fifoPath, Snapshot snapshot);
  ~PanelFifo();
  PanelFifo(const PanelFifo&) = delete;
  PanelFifo& operator=(const PanelFifo&) = delete;

  // Executes one command line; false (logged) when it is not understood.
  bool execute(const std::string& line);

 private:
  void run();

  std::string path_;
  Snapshot snapshot_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace varno::sim
