#include "sim/panel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/log.h"

namespace varno::sim {

PanelFifo::PanelFifo(std::string fifoPath, Snapshot snapshot)
    : path_(std::move(fifoPath)), snapshot_(std::move(snapshot)) {
  if (mkfifo(path_.c_str(), 0600) != 0 && errno != EEXIST) {
    plat::logErr("panel: can't create %s", path_.c_str());
    return;
  }
  reader_ = std::thread([this] { run(); });
}

PanelFifo::~PanelFifo() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

bool PanelFifo::execute(const std::string& line) {
  std::istringstream in(line);
  std::string verb, arg;
  in >> verb >> arg;
  if (verb == "snap" && !arg.empty()) return snapshot_(arg);
  if (verb == "press" || verb == "hold" || verb == "key") {
    plat::logErr("panel: '%s' needs the input workers, which this build does not have yet", line.c_str());
    return false;
  }
  if (!verb.empty()) plat::logErr("panel: unknown command '%s'", line.c_str());
  return false;
}

void PanelFifo::run() {
  // Opened read-write so that the FIFO never reports end-of-file between writers.
  int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    plat::logErr("panel: can't open %s", path_.c_str());
    return;
  }
  std::string pending;
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1))
      execute(pending.substr(0, eol));
    if (pending.size() > 4096) pending.clear();  // no line feed in sight: garbage
  }
  ::close(fd);
}

}  // namespace varno::sim
