// The station's amplifier link against the simulated micro over a
// pseudo-terminal, for a fixed number of poll cycles: commands per second
// against the ideal rate (the link's fixed pauses plus the frame bytes at
// 115200 baud), the link thread's processor time per second of polling, and
// how often it goes to sleep per command against the two sleeps an exchange
// needs (the wait for the reply and the pause after it).
#include <pthread.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "link/linear.h"
#include "main/setup.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "radio/trx_params.h"
#include "sim/simulator.h"
#include "station/works.h"

namespace {

constexpr size_t kCycles = 300;  // status poll + frequency poll
constexpr double kBitsPerByte = 10;  // 8N1
constexpr double kBaud = 115200;

double threadCpuSeconds(std::thread& t) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The times a thread of this process went to sleep so far (its voluntary
// context switches).
double sleepsOf(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stod(line.substr(24));
  return 0;
}

// Processor time per second of a thread that only wakes up as often as the
// link must (twice per command: the reply and the pause after it): the floor
// that the scheduler of this machine puts under any link.
double wakeupFloorMsPerSecond(double commandsPerSecond, double seconds) {
  const unsigned periodUs = static_cast<unsigned>(1e6 / (2 * commandsPerSecond));
  double cpu = 0;
  std::thread floor([&] {
    const uint64_t end = varno::plat::nowUs() + static_cast<uint64_t>(seconds * 1e6);
    while (varno::plat::nowUs() < end) varno::plat::sleepUs(periodUs);
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    cpu = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  });
  floor.join();
  return cpu * 1000 / seconds;
}

}  // namespace

int main() {
  varno::plat::setTraceToStderr(false);
  char dir[] = "/tmp/varno-bench-link-XXXXXX";
  const std::string root = mkdtemp(dir);
  int status = 1;
  {
    varno::sim::SimOptions options;
    options.root = root;
    options.quick = true;
    options.noSim = {"panel"};
    varno::sim::Simulator simulator(options);
    varno::SetupRecord setup{};
    std::mutex wsMutex, sendMutex, trxMutex;
    varno::TrxParams trx;
    auto works = std::make_unique<varno::Works>();
    varno::Works& w = *works;
    w.setup = &setup;
    w.wsMutex = &wsMutex;
    w.sendMutex = &sendMutex;
    w.trxMutex = &trxMutex;
    w.trxParams = &trx;
    varno::initSetup(w);
    varno::sim::AmpMicro& amp = *simulator.amp();
    amp.setCarrier(60, 1.3);

    w.running = 1;
    std::atomic<pid_t> linkTid{0};
    std::thread link([&w, &linkTid] {
      linkTid = gettid();
      varno::Linear(w);
    });
    amp.waitForCommands(2, 10000);  // settled: the port is open and polling
    const size_t first = amp.commands().size();
    const uint64_t t0 = varno::plat::nowUs();
    const double cpu0 = threadCpuSeconds(link);
    const double sleeps0 = sleepsOf(linkTid);
    amp.waitForCommands(first + 2 * kCycles, 60000);
    const uint64_t t1 = varno::plat::nowUs();
    const double cpu1 = threadCpuSeconds(link);
    const double sleeps1 = sleepsOf(linkTid);
    w.running = 0;
    link.join();

    // The ideal: every exchange's bytes at 115200 baud plus the pause that follows its reply.
    const auto cmds = amp.commands();
    double idealSeconds = 0;
    size_t n = 0;
    for (size_t i = first; i < cmds.size() && n < 2 * kCycles; ++i, ++n) {
      const bool statusPoll = cmds[i].text == "ST;";
      const double replyBytes = statusPoll ? 2 + 37 : 2 + 15;  // "ST...;" and "FM0%011lu;"
      idealSeconds += (2 + cmds[i].text.size() + replyBytes) * kBitsPerByte / kBaud + (statusPoll ? 0.010 : 0.020);
    }
    const double seconds = static_cast<double>(t1 - t0) * 1e-6;
    const double rate = static_cast<double>(n) / seconds;
    const double idealRate = static_cast<double>(n) / idealSeconds;
    const double cpuMsPerSecond = (cpu1 - cpu0) * 1000 / seconds;
    std::printf("link_commands_per_second: %.1f cmd/s  (ratio %.3f vs ideal %.1f cmd/s)\n", rate, rate / idealRate,
                idealRate);
    const double sleepsPerCommand = (sleeps1 - sleeps0) / (2 * kCycles);
    std::printf("link_sleeps_per_command: %.2f /cmd  (ratio %.3f vs 2 /cmd: the reply and the pause after it)\n",
                sleepsPerCommand, sleepsPerCommand / 2);
    const double floorMs = wakeupFloorMsPerSecond(rate, 3.0);
    std::printf("link_thread_cpu: %.3f ms/s  (ratio %.3f vs wakeup floor %.3f ms/s; goal 1 ms/s)\n", cpuMsPerSecond,
                cpuMsPerSecond / floorMs, floorMs);
    status = n == 2 * kCycles ? 0 : 1;
  }
  std::filesystem::remove_all(root);
  return status;
}
