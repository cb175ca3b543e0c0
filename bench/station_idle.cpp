// What an idle station costs: the whole station on simulated hardware with
// only the simulated amplifier micro (as varno-sim --no-sim
// extio,cat817,catport,panel,usb), measured for 30 s after start-up while
// nobody touches it. Prints the frames per second the supervisor reached, and
// the processor time per wall second of the whole process, of the station's
// own threads, of drawing (the supervisor) and of the idle workers, with each
// worker's share and how often it wakes up. The reference is the cost of 25
// whole supervisor frames a second, measured in the same run for 15 s with
// every frame drawn and shown whole (the supervisor thread's processor time
// per frame): what the station would spend to redraw its screen at the tick
// rate. Then the same for 15 s with a moving carrier (forward and reflected
// power set anew every 40 ms), where drawing follows the needles. Goals: the
// idle station at most 1 % of one core and 0.4 of the reference, drawing with
// a moving carrier at most 0.5 of it.
#include <dirent.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "main/station.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "sim/seed.h"
#include "sim/simulator.h"
#include "station/works.h"
#include "ui/fb.h"

namespace {

constexpr unsigned kSettleMs = 1000;     // start-up's last commands and pictures
constexpr unsigned kMeasureMs = 30000;   // the idle station, measured
constexpr unsigned kReferenceMs = 15000;  // whole frames, and the moving carrier
constexpr double kFramesPerSecond = 25;  // the supervisor's tick rate

// Thread names: the simulators inherit "sim" from the thread that makes them,
// the station's start-up thread is "main", every worker carries its kind's name.
constexpr const char* kSimulatorThreads = "sim";
constexpr const char* kBenchThread = "bench";
constexpr const char* kStationMain = "main";
constexpr const char* kSupervisor = "Time";
constexpr const char* kLink = "Linear";

struct ThreadUse {
  std::string name;
  double cpuMs = 0;      // processor time so far
  double wakeups = 0;    // voluntary context switches so far: the times it went to sleep
};

std::string firstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

double voluntarySwitches(const std::string& statusFile) {
  std::ifstream in(statusFile);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stod(line.substr(24));
  return 0;
}

// Every thread of this process now, by thread id.
std::map<std::string, ThreadUse> threads() {
  std::map<std::string, ThreadUse> all;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return all;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    ThreadUse use;
    use.name = firstLine(task + "/comm");
    // The first field of schedstat: nanoseconds on a processor.
    const std::string sched = firstLine(task + "/schedstat");
    if (use.name.empty() || sched.empty()) continue;
    use.cpuMs = std::stod(sched) / 1e6;
    use.wakeups = voluntarySwitches(task + "/status");
    all[e->d_name] = use;
  }
  closedir(dir);
  return all;
}

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// What each named thread used between two looks, summed by name; threads
// that ended meanwhile are only in the process total.
std::map<std::string, ThreadUse> usedBetween(const std::map<std::string, ThreadUse>& before,
                                             const std::map<std::string, ThreadUse>& after) {
  std::map<std::string, ThreadUse> byName;
  for (const auto& [tid, now] : after) {
    ThreadUse then;
    if (auto it = before.find(tid); it != before.end() && it->second.name == now.name) then = it->second;
    ThreadUse& sum = byName[now.name];
    sum.name = now.name;
    sum.cpuMs += now.cpuMs - then.cpuMs;
    sum.wakeups += now.wakeups - then.wakeups;
  }
  return byName;
}

// A window of the running station: processor time, frames, each thread's use.
struct Window {
  double wallMs = 0;
  double processMs = 0;
  uint32_t frames = 0;
  std::map<std::string, ThreadUse> used;

  double cpuOf(const char* name) const {
    auto it = used.find(name);
    return it == used.end() ? 0.0 : it->second.cpuMs;
  }
  double percent(double cpuMs) const { return 100 * cpuMs / wallMs; }
};

// Measures ms of the station; during it, `meanwhile` runs every 40 ms on the
// bench thread (the bench's own time is not the station's).
template <typename Meanwhile>
Window measure(varno::Works& works, unsigned ms, Meanwhile meanwhile) {
  Window w;
  const std::map<std::string, ThreadUse> before = threads();
  const double processBefore = processCpuMs();
  const uint32_t framesBefore = works.framesShown;
  const uint64_t wallBefore = varno::plat::nowUs();
  for (unsigned step = 0; step * 40 < ms; ++step) {
    meanwhile(step);
    varno::plat::sleepMs(40);
  }
  w.frames = works.framesShown - framesBefore;
  w.processMs = processCpuMs() - processBefore;
  w.used = usedBetween(before, threads());
  w.wallMs = static_cast<double>(varno::plat::nowUs() - wallBefore) / 1000;
  return w;
}

}  // namespace

int main() {
  varno::plat::setTraceToStderr(false);
  char dir[] = "/tmp/varno-bench-idle-XXXXXX";
  const std::string root = mkdtemp(dir);
  int status = 1;
  {
    varno::sim::SimOptions options;
    options.root = root;
    options.quick = true;
    options.noSim = {"extio", "cat817", "catport", "panel", "usb"};
    pthread_setname_np(pthread_self(), kSimulatorThreads);
    varno::sim::Simulator simulator(options);
    pthread_setname_np(pthread_self(), kBenchThread);
    varno::sim::seedGenericBank(root);
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(varno::sim::workingDirectory(root));

    auto works = std::make_unique<varno::Works>();
    std::atomic<bool> started{false};
    std::thread station([&] {
      pthread_setname_np(pthread_self(), kStationMain);
      varno::runStation(*works, [&](varno::Works&) { started = true; });
    });
    while (!started) varno::plat::sleepMs(10);
    varno::plat::sleepMs(kSettleMs);

    const auto still = [](unsigned) {};
    varno::setChangedOnlyDrawing(false);
    const Window whole = measure(*works, kReferenceMs, still);
    varno::setChangedOnlyDrawing(true);
    const Window idleWindow = measure(*works, kMeasureMs, still);
    const Window carrier = measure(*works, kReferenceMs, [&works](unsigned step) {
      const float phase = static_cast<float>(step % 50) / 50;  // a two-second swing
      works->pwrFwd = 5 + 50 * phase;
      works->pwrPeakIn = 5 + 52 * phase;
      works->pwrRefl = 0.5f + 4 * phase;
    });

    const std::map<std::string, ThreadUse>& used = idleWindow.used;
    const double wallMs = idleWindow.wallMs;
    const uint32_t frames = idleWindow.frames;
    const auto cpuOf = [&idleWindow](const char* name) { return idleWindow.cpuOf(name); };
    // Percent of one core.
    const auto percent = [&idleWindow](double cpuMs) { return idleWindow.percent(cpuMs); };
    const double process = idleWindow.processMs;
    const double drawing = cpuOf(kSupervisor);
    const double stationCpu = process - cpuOf(kSimulatorThreads) - cpuOf(kBenchThread);
    const double fps = 1000 * frames / wallMs;
    const double wholeDrawing = whole.cpuOf(kSupervisor);
    if (frames > 0 && drawing > 0 && whole.frames > 0 && wholeDrawing > 0) {
      const double frameMs = drawing / frames;
      // The reference: 25 whole frames every second, in percent of one core.
      const double wholeFrameMs = wholeDrawing / whole.frames;
      const double reference = wholeFrameMs * kFramesPerSecond / 10;
      char ref[64];
      std::snprintf(ref, sizeof ref, "25 whole frames %.2f %%", reference);
      const auto line = [&](const std::string& name, double cpuMs) {
        std::printf("station_idle_%s: %.2f %% of one core  (ratio %.2f vs %s)\n", name.c_str(), percent(cpuMs),
                    percent(cpuMs) / reference, ref);
      };
      std::printf("station_idle_frames_per_second: %.1f frames/s  (ratio %.2f vs the supervisor's 25 frames/s)\n",
                  fps, fps / kFramesPerSecond);
      std::printf("station_idle_frame_cost: %.3f ms  (ratio %.3f vs a whole frame's %.3f ms)\n", frameMs,
                  frameMs / wholeFrameMs, wholeFrameMs);
      line("process_cpu", process);
      line("station_cpu", stationCpu);
      line("drawing_cpu", drawing);
      line("link_cpu", cpuOf(kLink));
      double idle = 0, idleWakeups = 0;
      for (const auto& [name, use] : used) {
        if (name == kSupervisor || name == kLink || name == kSimulatorThreads || name == kBenchThread) continue;
        idle += use.cpuMs;
        idleWakeups += use.wakeups;
      }
      line("idle_workers_cpu", idle);
      const auto windowLine = [&](const char* name, const Window& window) {
        const double cpu = window.percent(window.cpuOf(kSupervisor));
        std::printf("station_idle_%s: %.2f %% of one core, %.1f frames/s  (ratio %.2f vs %s)\n", name, cpu,
                    1000 * window.frames / window.wallMs, cpu / reference, ref);
      };
      windowLine("whole_frames_drawing_cpu", whole);
      windowLine("moving_carrier_drawing_cpu", carrier);
      line("simulators_cpu", cpuOf(kSimulatorThreads));
      std::printf("station_idle_idle_workers_wakeups: %.1f /s  (ratio %.2f vs the supervisor's %.1f frames/s)\n",
                  1000 * idleWakeups / wallMs, idleWakeups / frames, fps);
      // Each worker of the station, for whoever looks for the one that costs.
      for (const auto& [name, use] : used) {
        if (name == kSimulatorThreads || name == kBenchThread) continue;
        std::printf("station_idle_thread_%s: %.3f %% of one core, %.1f wakeups/s  (ratio %.2f vs %s)\n",
                    name.c_str(), percent(use.cpuMs), 1000 * use.wakeups / wallMs, percent(use.cpuMs) / reference,
                    ref);
      }
      status = 0;
    } else {
      std::printf("station_idle_frames_per_second: no frame shown in %.0f ms\n", wallMs);
    }
    works->running = 0;
    station.join();
    std::filesystem::current_path(cwd);
  }
  std::filesystem::remove_all(root);
  return status;
}
