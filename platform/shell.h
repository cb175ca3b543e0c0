#pragma once
// Shell commands (mount, rm, reboot, ifdown/ifup, lsusb, my_temp, ...). The
// product runs them with /bin/sh; the simulator installs an emulator that logs
// and answers them inside its root directory.
#include <string>
#include <vector>

namespace varno::plat {

class Shell {
 public:
  virtual ~Shell() = default;
  // Like system(): the command's exit status (0 = success), -1 when it could not run.
  virtual int run(const std::string& command) = 0;
  // Like popen(command, "r"): the lines it printed (without line feeds).
  // False when the pipe could not be opened.
  virtual bool readLines(const std::string& command, std::vector<std::string>& lines) = 0;
};

// The installed shell (the real one unless a simulator installed another).
Shell& shell();
// Installs a replacement; nullptr restores the real shell. Not thread-safe:
// call before the workers start.
void setShell(Shell* replacement);

int shellRun(const std::string& command);
bool shellReadLines(const std::string& command, std::vector<std::string>& lines);

}  // namespace varno::plat
