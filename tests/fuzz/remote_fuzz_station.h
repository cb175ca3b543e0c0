#pragma once
// The station record the remote frame fuzz targets feed: a screen in memory,
// audio playback on, and a shell that runs nothing (a remote command could
// ask for a reboot).
#include <string>
#include <vector>

#include "platform/shell.h"
#include "tests/fuzz/fuzz_root.h"
#include "tests/support/remote_station.h"

namespace varno::fuzz {

class NoShell final : public plat::Shell {
 public:
  int run(const std::string&, plat::ShellLimit) override { return 0; }
  bool readLines(const std::string&, std::vector<std::string>& lines, plat::ShellLimit) override {
    lines.clear();
    return true;
  }
  void endAll() override {}
};

inline test::RemoteStation& fuzzStation(const char* name) {
  static FuzzRoot root(name);
  static NoShell shell;
  static test::RemoteStation* st = [] {
    plat::setShell(&shell);
    auto* s = new test::RemoteStation;
    s->setup.EnableWrite = '1';
    s->works.audioReady = 1;
    s->works.audioCompress = 0;
    return s;
  }();
  st->works.wsConnected = 0;
  return *st;
}

}  // namespace varno::fuzz
