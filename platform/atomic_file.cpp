#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace varno::plat {
namespace {

// Writes all bytes, continuing short writes.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string directoryOf(const std::string& file) {
  size_t slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

int writeFileAtomically(const std::string& hostFile, std::string_view contents, unsigned mode) {
  // Each write has its own temporary file beside the target (same file
  // system, so the rename is atomic): two writers of one file never truncate
  // or rename each other's half-written data.
  std::string tmp = hostFile + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || !writeAll(fd, contents) || ::fsync(fd) != 0) {
    int saved = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = saved;
    return -1;
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), hostFile.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return -1;
  }
  // Make the rename itself durable.
  int dir = ::open(directoryOf(hostFile).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

}  // namespace varno::plat
