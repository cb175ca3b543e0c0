// How fast a frequency change on the transceiver reaches the amplifier: the
// whole station on simulated hardware in work mode 1, the simulated ZOL
// transceiver moving between 7.1 and 14.2 MHz, timed from the first parameter
// frame carrying the new frequency to the band's filter command ("SF30000%02x;")
// arriving at the simulated micro. The reference is the link's own exchange
// time measured in the same run (the filter command waits for its turn among
// the status polls).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/station.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "sim/seed.h"
#include "sim/simulator.h"
#include "station/works.h"

namespace {

constexpr int kChanges = 20;
constexpr int kWaitMs = 20000;

struct Stamped {
  std::string text;
  uint64_t us;
};

// Time-stamps every command the simulated micro receives, as it arrives.
class WireWatch {
 public:
  explicit WireWatch(varno::sim::AmpMicro& amp) : amp_(amp), thread_([this] { run(); }) {}
  ~WireWatch() {
    stop_ = true;
    thread_.join();
  }
  // Waits for `text` received after `afterUs`; its arrival time, or 0.
  uint64_t waitFor(const std::string& text, uint64_t afterUs) {
    const uint64_t end = varno::plat::nowMs() + kWaitMs;
    while (varno::plat::nowMs() < end) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Stamped& s : seen_)
          if (s.us >= afterUs && s.text == text) return s.us;
      }
      varno::plat::sleepMs(1);
    }
    return 0;
  }
  // Mean time between two commands on the wire over the whole watch.
  double meanExchangeMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seen_.size() < 2) return 0;
    return static_cast<double>(seen_.back().us - seen_.front().us) / 1000.0 / static_cast<double>(seen_.size() - 1);
  }

 private:
  void run() {
    size_t known = amp_.commands().size();
    while (!stop_) {
      if (!amp_.waitForCommands(known + 1, 50)) continue;
      const uint64_t now = varno::plat::nowUs();
      std::vector<varno::sim::ReceivedCommand> all = amp_.commands();
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = known; i < all.size(); ++i) seen_.push_back({all[i].text, now});
      known = all.size();
    }
  }

  varno::sim::AmpMicro& amp_;
  std::mutex mutex_;
  std::vector<Stamped> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main() {
  varno::plat::setTraceToStderr(false);
  char dir[] = "/tmp/varno-bench-follow-XXXXXX";
  const std::string root = mkdtemp(dir);
  int status = 1;
  {
    // Bank 1 in work mode 1: the frequency comes from the EXT IO transceiver.
    std::filesystem::create_directories(root + "/opt/set");
    std::ofstream(root + "/opt/set/antenna_b1.txt") << "!Zol\n";
    varno::sim::SimOptions options;
    options.root = root;
    options.quick = true;
    varno::sim::Simulator simulator(options);
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(varno::sim::workingDirectory(root));
    varno::sim::ExtioRadio* radio = simulator.extio();
    varno::sim::AmpMicro* amp = simulator.amp();
    auto works = std::make_unique<varno::Works>();
    std::atomic<bool> started{false};
    std::thread station([&] { varno::runStation(*works, [&](varno::Works&) { started = true; }); });
    while (!started) varno::plat::sleepMs(10);

    std::vector<double> latencies;
    {
      WireWatch watch(*amp);
      const uint32_t bands[2] = {7100000, 14200000};
      const char* filters[2] = {"SF3000004;", "SF3000010;"};
      for (int i = 0; i < kChanges + 1; ++i) {
        radio->setFrequency(bands[i % 2]);
        uint64_t sent = 0;
        while ((sent = radio->frequencySentUs()) == 0) varno::plat::sleepMs(1);
        const uint64_t arrived = watch.waitFor(filters[i % 2], sent);
        if (!arrived) break;
        if (i > 0) latencies.push_back(static_cast<double>(arrived - sent) / 1000.0);  // the first is start-up
        varno::plat::sleepMs(300);  // let the band change settle
      }
      const double exchangeMs = watch.meanExchangeMs();
      if (latencies.size() == kChanges && exchangeMs > 0) {
        std::sort(latencies.begin(), latencies.end());
        const double median = latencies[latencies.size() / 2];
        const double worst = latencies.back();
        std::printf("extio_frame_to_filter_command_median: %.1f ms  (ratio %.2f vs link exchange %.1f ms)\n", median,
                    median / exchangeMs, exchangeMs);
        std::printf("extio_frame_to_filter_command_worst: %.1f ms  (ratio %.2f vs link exchange %.1f ms)\n", worst,
                    worst / exchangeMs, exchangeMs);
        status = 0;
      } else {
        std::printf("extio_frame_to_filter_command: no filter command after %zu changes\n", latencies.size());
      }
    }
    works->running = 0;
    station.join();
    std::filesystem::current_path(cwd);
  }
  std::filesystem::remove_all(root);
  return status;
}
