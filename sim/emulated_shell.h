#pragma once
// Shell commands on simulated hardware: every command is appended to
// ROOT/sim/commands.log; mount succeeds, rm acts under the root (and refuses
// paths that would leave it), my_temp and
// my_tavo answer plausible lines, lsusb lists the simulated USB bus (the lines
// of ROOT/sim/lsusb, or the ZOL's sound interface and receiver when that file
// does not exist) through "| grep TEXT" and "| wc -l"; everything else succeeds
// silently. Tests can make commands fail by their beginning, and script what a
// site program prints: the lines of ROOT/sim/answers/NAME (when that file
// exists) are the output of the piped command NAME. A site program can be made
// to hang: while ROOT/sim/hang/NAME exists, the command NAME (its first word,
// path left out) answers nothing until its time limit passes or every command
// is ended, and then counts as failed, as a killed program does.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "sim/recent_window.h"

namespace varno::sim {

class EmulatedShell final : public plat::Shell {
 public:
  // keptCommands: how many of the latest commands commands() keeps.
  explicit EmulatedShell(std::string root, size_t keptCommands = kRecentExchangesKept);

  int run(const std::string& command, plat::ShellLimit limit) override;
  bool readLines(const std::string& command, std::vector<std::string>& lines, plat::ShellLimit limit) override;
  void endAll() override;

  // Commands that begin with prefix return status from now on (0 clears it).
  void setResult(const std::string& prefix, int status);
  // Commands scripted to hang that are hanging now.
  int hanging() const;
  // The commands run so far, in order (the latest RecentWindow::kKept).
  std::vector<std::string> commands() const;
  std::string logFile() const { return root_ + "/sim/commands.log"; }

 private:
  void record(const std::string& command);
  int statusFor(const std::string& command) const;
  // The scripted output of a piped command, when a file gives one.
  bool scriptedAnswer(const std::string& command, std::vector<std::string>& lines) const;
  // True when the command was scripted to hang: it waited for its limit or
  // for endAll.
  bool hung(const std::string& command, plat::ShellLimit limit);
  // rm of station paths under the root; a path with ".." is refused (status 1).
  int removeUnderRoot(const std::string& command);
  // An "lsusb | grep ... | wc -l" pipeline.
  std::vector<std::string> lsusb(const std::string& pipeline) const;

  std::string root_;
  mutable std::mutex mutex_;
  RecentWindow<std::string> commands_;
  std::map<std::string, int> results_;
  std::condition_variable ended_;
  unsigned endings_ = 0;  // calls of endAll
  int hanging_ = 0;
};

}  // namespace varno::sim
