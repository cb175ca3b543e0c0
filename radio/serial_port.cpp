/*
 * Wraps the POSIX calls behind the transceiver ports: openRawPort configures termios,
 * writeAllBytes loops over partial writes with poll() guarding against stalls, and waitForInput
 * and readAvailable fold poll and read results into the few cases the worker loop acts on.
 */
#include "radio/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace varno {

namespace {
constexpr int kWriteStallMs = 1000;
}

int openRawPort(const std::string& hostFile, const RawPortSettings& settings, const char*& failure) {
  int fd = open(hostFile.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    failure = "open";
    return -1;
  }
  termios tio{};
  bool ok = tcgetattr(fd, &tio) == 0;
  if (ok) {
    cfmakeraw(&tio);  // no echo, no CR/LF translation, no signals, 8 bits
    // Assigning c_cflag replaces what cfmakeraw left: no parity, and one stop bit unless
    // twoStopBits is set.
    tio.c_cflag = CS8 | CREAD | CLOCAL | (settings.twoStopBits ? CSTOPB : 0);
    tio.c_iflag = IGNPAR;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ok = cfsetispeed(&tio, settings.speed) == 0 && cfsetospeed(&tio, settings.speed) == 0 &&
         tcsetattr(fd, TCSANOW, &tio) == 0;
    if (ok) tcflush(fd, TCIFLUSH);
  }
  if (!ok) {
    // errno is saved across close so the caller sees the error of the step that failed.
    int saved = errno;
    close(fd);
    errno = saved;
    failure = "set";
    return -1;
  }
  return fd;
}

int writeAllBytes(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t done = write(fd, p, n);
    if (done > 0) {
      p += done;
      n -= static_cast<size_t>(done);
      continue;
    }
    // EINTR retries at once; EAGAIN or a zero-byte write waits up to kWriteStallMs for room, and a
    // timeout or an error state fails the write.
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno != EAGAIN) return -1;
    pollfd pfd{fd, POLLOUT, 0};
    if (poll(&pfd, 1, kWriteStallMs) <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
  }
  return 0;
}

PortWait waitForInput(int fd, int timeoutMs) {
  pollfd pfd{fd, POLLIN, 0};
  int r = poll(&pfd, 1, timeoutMs);
  // An interrupted poll counts as Idle, so the caller simply loops again.
  if (r < 0) return errno == EINTR ? PortWait::Idle : PortWait::Lost;
  if (r == 0) return PortWait::Idle;
  if (pfd.revents & POLLIN) return PortWait::Ready;  // bytes first, even when the other side has gone
  return PortWait::Lost;
}

long readAvailable(int fd, void* buffer, size_t n) {
  ssize_t r = read(fd, buffer, n);
  if (r < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return r > 0 ? r : -1;
}

}  // namespace varno
