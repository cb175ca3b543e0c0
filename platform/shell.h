#pragma once
// Shell commands (mount, rm, reboot, ifdown/ifup, lsusb, my_temp, ...). The
// product runs them with /bin/sh; the simulator installs an emulator that logs
// and answers them inside its root directory.
//
// Every command has a time limit: one still running past it is ended (with
// whatever it started) and logged, and counts as failed. The orderly stop ends
// every command still running, so that no worker waits on one for ever.
#include <chrono>
#include <string>
#include <vector>

namespace varno::plat {

using ShellLimit = std::chrono::milliseconds;
// The limit of a command that names none: mount, rm, stty, lsusb and the like
// take well under a second.
constexpr ShellLimit kShellLimit{30000};

class Shell {
 public:
  virtual ~Shell() = default;
  // Like system(): the command's exit status (0 = success), -1 when it could
  // not run or was ended past its limit.
  virtual int run(const std::string& command, ShellLimit limit) = 0;
  // Like popen(command, "r"): the lines it printed (without line feeds).
  // False when the pipe could not be opened or the command was ended past its
  // limit (lines then holds what it printed until then).
  virtual bool readLines(const std::string& command, std::vector<std::string>& lines, ShellLimit limit) = 0;
  // Ends every command still running; later commands run as usual.
  virtual void endAll() = 0;
};

// The installed shell (the real one unless a simulator installed another).
Shell& shell();
// Installs a replacement; nullptr restores the real shell. Not thread-safe:
// call before the workers start.
void setShell(Shell* replacement);

int shellRun(const std::string& command, ShellLimit limit = kShellLimit);
bool shellReadLines(const std::string& command, std::vector<std::string>& lines, ShellLimit limit = kShellLimit);
void endShellCommands();

}  // namespace varno::plat
