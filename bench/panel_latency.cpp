// From a push-button release to the command on the amplifier's wire: the
// whole station on simulated hardware, its antenna key (button 3 of the main
// screen) pressed on the simulated GPIO lines, the time taken until the
// simulated micro receives "SA%d;". Reference, in the same run: a command put
// straight into the command ring until the micro receives it (the link's own
// share of the path).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "link/command_ring.h"
#include "main/station.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "sim/seed.h"
#include "sim/simulator.h"
#include "station/works.h"

namespace {

constexpr int kRounds = 20;
constexpr int kButton3Line = 24;  // GPIO24, low = pressed
constexpr unsigned kPressMs = 100;
constexpr uint64_t kTimeoutUs = 3000000;

// Microseconds from `start` until the micro has received a command starting
// with `letters` beyond the first `seen`; 0 on timeout.
double waitForCommand(varno::sim::AmpMicro& amp, size_t seen, const std::string& letters, uint64_t start) {
  while (varno::plat::nowUs() - start < kTimeoutUs) {
    const std::vector<std::string> texts = amp.commandTexts();
    for (size_t i = seen; i < texts.size(); ++i)
      if (texts[i].rfind(letters, 0) == 0) return static_cast<double>(varno::plat::nowUs() - start);
    varno::plat::sleepUs(100);
  }
  return 0;
}

struct Figures {
  double meanMs = 0;
  double maxMs = 0;
};

Figures summarise(std::vector<double> us) {
  Figures f;
  if (us.empty()) return f;
  f.meanMs = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size()) / 1000;
  f.maxMs = *std::max_element(us.begin(), us.end()) / 1000;
  return f;
}

}  // namespace

int main() {
  varno::plat::setTraceToStderr(false);
  char dir[] = "/tmp/varno-bench-panel-XXXXXX";
  const std::string root = mkdtemp(dir);
  int status = 1;
  {
    varno::sim::SimOptions options;
    options.root = root;
    options.quick = true;
    varno::sim::Simulator sim(options);
    varno::sim::AmpMicro* amp = sim.amp();
    if (!sim.ok() || !amp) {
      std::fprintf(stderr, "panel_latency: the simulated hardware did not start\n");
      return 1;
    }
    std::filesystem::current_path(varno::sim::workingDirectory(root));
    varno::Works works;
    std::atomic<bool> started{false};
    std::thread station([&] { varno::runStation(works, [&](varno::Works&) { started = true; }); });
    while (!started) varno::plat::sleepMs(10);
    varno::plat::sleepMs(500);  // the start-up commands drain

    std::vector<double> press, queued;
    for (int round = 0; round < kRounds; ++round) {
      size_t seen = amp->commandTexts().size();
      sim.gpio().driveInput(kButton3Line, false);
      varno::plat::sleepMs(kPressMs);
      sim.gpio().driveInput(kButton3Line, true);
      if (double us = waitForCommand(*amp, seen, "SA", varno::plat::nowUs())) press.push_back(us);
      varno::plat::sleepMs(150);

      seen = amp->commandTexts().size();
      const uint64_t start = varno::plat::nowUs();
      varno::IncPNTIn_CMDLinear(7, works);
      if (double us = waitForCommand(*amp, seen, "SA", start)) queued.push_back(us);
      varno::plat::sleepMs(150);
    }
    works.running = 0;
    station.join();

    const Figures p = summarise(press), q = summarise(queued);
    if (press.size() == kRounds && queued.size() == kRounds && q.meanMs > 0) {
      std::printf("button release to command on the wire, mean: %.2f ms  (ratio %.2f vs queued command to wire %.2f ms)\n",
                  p.meanMs, p.meanMs / q.meanMs, q.meanMs);
      std::printf("button release to command on the wire, worst: %.2f ms  (ratio %.2f vs queued command to wire %.2f ms)\n",
                  p.maxMs, p.maxMs / std::max(q.maxMs, 1e-3), q.maxMs);
      status = 0;
    } else {
      std::fprintf(stderr, "panel_latency: %zu of %d presses and %zu of %d queued commands reached the wire\n",
                   press.size(), kRounds, queued.size(), kRounds);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
