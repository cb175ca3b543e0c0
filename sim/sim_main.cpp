// varno-sim: the station on simulated hardware.
//   varno-sim --root DIR [--seconds S] [--quick] [--screenshot FILE.png] [--no-sim NAME[,NAME...]]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/station.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "sim/seed.h"
#include "sim/simulator.h"
#include "station/works.h"
#include "web/config.h"

namespace {

constexpr size_t kExchangesKept = 2000;

struct Args {
  varno::sim::SimOptions sim;
  double seconds = -1;  // < 0: until F12
  std::string screenshot;
};

void usage() {
  std::fprintf(stderr,
               "usage: varno-sim --root DIR [--seconds S] [--quick] [--screenshot FILE.png] "
               "[--no-sim NAME[,NAME...]]\n"
               "  simulators: amp, extio, cat817, catport, panel, usb, gpio\n");
}

bool parseArgs(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--root" && value(v)) {
      args.sim.root = std::filesystem::absolute(v).lexically_normal().string();
    } else if (a == "--seconds" && value(v)) {
      char* end = nullptr;
      args.seconds = std::strtod(v.c_str(), &end);
      if (*end || args.seconds < 0) return false;
    } else if (a == "--quick") {
      args.sim.quick = true;
    } else if (a == "--screenshot" && value(v)) {
      args.screenshot = std::filesystem::absolute(v).string();
    } else if (a == "--no-sim" && value(v)) {
      std::istringstream names(v);
      for (std::string name; std::getline(names, name, ',');) args.sim.noSim.insert(name);
    } else {
      return false;
    }
  }
  while (args.sim.root.size() > 1 && args.sim.root.back() == '/') args.sim.root.pop_back();
  return !args.sim.root.empty();
}

// Where the browser panel listens, from the root's settings (the simulator has set the root).
std::string webPanelAddress(const std::string& root) {
  auto config = varno::readWebConfig();
  if (!config) return "off (no Port in " + root + "/opt/set/web.txt)";
  std::string address = (config->certificate.empty() ? "http://" : "https://") + config->address + ":" +
                        (config->port ? std::to_string(config->port) : std::string("(any free port, see the log)")) + "/";
  return address + " (pass word: " + varno::sim::kSimWebPassword + " unless set with varno-webpass --root)";
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parseArgs(argc, argv, args)) {
    usage();
    return 2;
  }
  std::filesystem::create_directories(args.sim.root + "/sim");
  const std::string logFile = args.sim.root + "/sim/varno.log";
  varno::plat::setLogFile(logFile);

  // Nothing in this process reads the simulators' exchanges back (their logs
  // on disk keep every one), so they keep only a few: the micro's polls would
  // otherwise add a megabyte over the first minutes, which a soak would see as
  // the station growing.
  args.sim.keptExchanges = kExchangesKept;
  varno::sim::Simulator simulator(args.sim);
  if (!simulator.ok()) {
    std::fprintf(stderr, "varno-sim: can't lay out the root %s\n", args.sim.root.c_str());
    return 1;
  }
  varno::sim::seedGenericBank(args.sim.root);
  varno::sim::seedWebPanel(args.sim.root);
  std::fprintf(stderr,
               "varno-sim: root %s\n  log: %s\n  shell commands: %s\n  panel commands: %s/sim/panel\n"
               "  browser panel: %s\n  screenshot: %s\n",
               args.sim.root.c_str(), logFile.c_str(), simulator.shell().logFile().c_str(), args.sim.root.c_str(),
               webPanelAddress(args.sim.root).c_str(),
               args.screenshot.empty() ? "(none; pass --screenshot FILE.png or write 'snap FILE.png' to the panel)"
                                       : args.screenshot.c_str());
  // The station finds its pictures in its working directory.
  if (chdir(varno::sim::workingDirectory(args.sim.root).c_str()) != 0) {
    std::perror("varno-sim: chdir");
    return 1;
  }

  const uint64_t startMs = varno::plat::nowMs();
  std::thread stopper;
  // The screenshot shows the station as it runs when the time is up, before
  // the closing screen replaces it; the file is written after the orderly stop.
  std::vector<uint8_t> finalScreen;
  auto works = std::make_unique<varno::Works>();
  int status = varno::runStation(*works, [&](varno::Works& w) {
    varno::plat::logInfo("varno-sim: station started in %llu ms",
                         static_cast<unsigned long long>(varno::plat::nowMs() - startMs));
    if (args.seconds < 0) return;
    stopper = std::thread([&w, &args, &simulator, &finalScreen, startMs] {
      const uint64_t stopAt = startMs + static_cast<uint64_t>(args.seconds * 1000);
      for (uint64_t now = varno::plat::nowMs(); w.running && now < stopAt; now = varno::plat::nowMs())
        w.running.sleepFor(static_cast<unsigned>(stopAt - now));
      finalScreen = simulator.fb().capture();
      w.running = 0;  // as F12 does
    });
  });
  if (stopper.joinable()) stopper.join();
  if (status != 0) return status;
  if (!args.screenshot.empty()) {
    bool saved = finalScreen.empty() ? simulator.fb().snapshot(args.screenshot)
                                     : simulator.fb().save(finalScreen, args.screenshot);
    if (!saved) return 1;
  }
  return 0;
}
