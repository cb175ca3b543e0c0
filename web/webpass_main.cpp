// varno-webpass: sets the pass word of the browser panel.
//   varno-webpass [--root DIR]
// Reads the new pass word from standard input: asked twice, without echo, on
// a terminal; the first line otherwise (for scripts). It is stored only as a
// salted hash in /opt/set/webpass.txt (under DIR for a simulated station).
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "web/password.h"

namespace {

bool readLine(const char* prompt, bool terminal, std::string& out) {
  termios saved{};
  if (terminal) {
    std::fprintf(stderr, "%s", prompt);
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--root") == 0) {
    varno::plat::setRoot(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: varno-webpass [--root DIR]\n  sets the browser panel's pass word (read from standard input)\n");
    return 2;
  }
  const bool terminal = isatty(STDIN_FILENO);
  std::string first, second;
  if (!readLine("New pass word of the browser panel: ", terminal, first)) return 1;
  if (terminal && (!readLine("Again: ", terminal, second) || second != first)) {
    std::fprintf(stderr, "varno-webpass: the two pass words differ; nothing changed\n");
    return 1;
  }
  if (first.empty() || first.size() > varno::kWebPassMaxLength) {
    std::fprintf(stderr, "varno-webpass: the pass word must be 1 to %zu bytes; nothing changed\n",
                 varno::kWebPassMaxLength);
    return 1;
  }
  // A simulated station's root has no read-only mount to lift: the file is
  // written there directly (still crash-safe).
  int rc = -1;
  if (varno::plat::root().empty()) {
    rc = varno::setWebPassword(first);
  } else if (auto hash = varno::hashWebPassword(first)) {
    rc = varno::plat::writeFileAtomically(varno::plat::hostPath(varno::kWebPassFile), varno::webPassFileText(*hash),
                                               varno::plat::kPrivateFileMode);
  }
  if (rc != 0) {
    std::fprintf(stderr, "varno-webpass: can't write %s\n", varno::kWebPassFile);
    return 1;
  }
  std::fprintf(stderr, "varno-webpass: pass word stored in %s\n",
               varno::plat::hostPath(varno::kWebPassFile).c_str());
  return 0;
}
