#include "platform/shell.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varno::plat {
namespace {

class SystemShell final : public Shell {
 public:
  int run(const std::string& command) override {
    int status = std::system(command.c_str());
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool readLines(const std::string& command, std::vector<std::string>& lines) override {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) {
      size_t n = std::strlen(buf);
      if (n && buf[n - 1] == '\n') buf[--n] = '\0';
      lines.emplace_back(buf, n);
    }
    pclose(pipe);
    return true;
  }
};

SystemShell g_system;
Shell* g_current = &g_system;

}  // namespace

Shell& shell() { return *g_current; }
void setShell(Shell* replacement) { g_current = replacement ? replacement : &g_system; }

int shellRun(const std::string& command) { return shell().run(command); }
bool shellReadLines(const std::string& command, std::vector<std::string>& lines) {
  return shell().readLines(command, lines);
}

}  // namespace varno::plat
