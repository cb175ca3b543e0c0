/*
 * Carries the pair's bytes over a TCP socket. SocketReader keeps one 4096-byte buffer between
 * start_ and end_, and readLine and readExact both take bytes from it. fill refills the buffer
 * only when it is empty, so the frame bytes that follow the handshake lines are not lost. fill
 * waits in the run flag's poll, so a stopped station or a passed deadline ends the wait. Writers
 * loop on send until every byte is out. attachPeer publishes the socket in works.wsSock;
 * detachPeer withdraws it under sendMutex before closing it.
 */
#include "remote/peer_io.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "station/works.h"

namespace varno {

bool MemorySource::readExact(uint8_t* out, size_t n) {
  // pos_ never passes size_, so the subtraction cannot wrap. A read that is too long takes
  // nothing: with size 10, pos 8 and n 3 it fails and pos stays at 8.
  if (size_ - pos_ < n) return false;
  std::memcpy(out, data_ + pos_, n);
  pos_ += n;
  return true;
}

bool SocketReader::fill() {
  // An empty buffer is rewound so that recv can use all 4096 bytes.
  if (start_ == end_) start_ = end_ = 0;
  while (true) {
    if (!running_) return false;
    int wait = -1;
    if (deadline_) {
      uint64_t now = plat::nowMs();
      if (now >= deadline_) {
        // An error of 0 tells a passed deadline apart from a failure with an errno.
        error_ = 0;
        return false;
      }
      // With a deadline at 5000 ms and now at 4700 ms, the wait is 300 ms. The -1 default makes
      // poll wait until data arrives or the run flag wakes it.
      wait = static_cast<int>(deadline_ - now);
    }
    pollfd p{fd_, POLLIN, 0};
    int r = wakeup_.poll(p, wait);
    if (r < 0 && errno != EINTR) {
      error_ = errno;
      return false;
    }
    // A result of 0 means a timeout or a wakeup; looping again re-checks running_ and the
    // deadline.
    if (r <= 0) continue;
    ssize_t got = ::recv(fd_, buf_ + end_, sizeof buf_ - end_, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      // recv returning 0 means the peer closed, so the error stays 0.
      error_ = got < 0 ? errno : 0;
      return false;
    }
    end_ += static_cast<size_t>(got);
    return true;
  }
}

SocketReader::Line SocketReader::readLine(std::string& line, size_t maxBytes) {
  line.clear();
  while (line.size() < maxBytes) {
    if (start_ == end_ && !fill()) return line.empty() ? Line::End : Line::Partial;
    // The read is capped by the room left in the line. With maxBytes 1024, a line of 1000 bytes
    // and 100 bytes buffered, only 24 bytes are taken; with no line feed among them, the loop ends
    // and returns Partial.
    size_t avail = std::min(end_ - start_, maxBytes - line.size());
    const uint8_t* from = buf_ + start_;
    const void* lf = std::memchr(from, '\n', avail);
    size_t take = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - from) + 1 : avail;
    line.append(reinterpret_cast<const char*>(from), take);
    start_ += take;
    if (lf) return Line::Complete;
  }
  return Line::Partial;
}

bool SocketReader::readExact(uint8_t* out, size_t n) {
  size_t have = 0;
  while (have < n) {
    if (start_ == end_ && !fill()) return false;
    size_t take = std::min(end_ - start_, n - have);
    std::memcpy(out + have, buf_ + start_, take);
    start_ += take;
    have += take;
  }
  return true;
}

// written counts the bytes sent even on failure. send returning 0 counts as a failure, and so does
// the send time limit running out.
bool writeBytes(int fd, const uint8_t* bytes, size_t n, size_t& written) {
  written = 0;
  while (written < n) {
    ssize_t r = ::send(fd, bytes + written, n - written, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    written += static_cast<size_t>(r);
  }
  return true;
}

bool writeText(int fd, const std::string& text) {
  size_t written = 0;
  return writeBytes(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), written);
}

namespace {
void limitSendTime(int fd, unsigned ms) {
  // For 1500 ms this gives 1 s and 500000 µs.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Every frame goes out as soon as it is written: without this the kernel holds
// small frames (an audio period every 10 ms) until the peer acknowledges the
// previous ones, which adds tens of milliseconds to the audio.
void sendWithoutDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
}  // namespace

int openTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool connectWhileRunning(int fd, const sockaddr_in& addr, RunFlag& running, uint64_t timeMs) {
  const int flags = ::fcntl(fd, F_GETFL);
  // While the socket is non-blocking, connect returns EINPROGRESS instead of blocking past the
  // time limit or past a stop of the station.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (!connected && errno == EINPROGRESS) {
    // Leaving the loop because time ran out or the station stopped reports ETIMEDOUT.
    errno = ETIMEDOUT;
    RunFlag::Wakeup wakeup(running);
    const uint64_t end = plat::nowMs() + timeMs;
    for (uint64_t now = plat::nowMs(); running && now < end; now = plat::nowMs()) {
      pollfd p{fd, POLLOUT, 0};
      int r = wakeup.poll(p, static_cast<int>(end - now));
      if (r < 0 && errno != EINTR) break;
      if (r <= 0) continue;
      int error = 0;
      socklen_t len = sizeof error;
      // Once the socket is writable, SO_ERROR holds the result of the connect.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) break;
      errno = error;
      connected = error == 0;
      break;
    }
  }
  // errno is saved because restoring the flags could overwrite it.
  const int err = errno;
  ::fcntl(fd, F_SETFL, flags);
  errno = err;
  return connected;
}

void attachPeer(Works& works, int fd) {
  limitSendTime(fd, kSendTimeLimitMs);
  sendWithoutDelay(fd);
  // The fd is published only after both options are set. wsConnected is set later, once the pass
  // word is accepted.
  works.wsSock = fd;
}

bool detachPeer(Works& works, int fd) {
  // wsConnected is cleared before the lock is taken; the lock then waits for a sender that is
  // still writing, so the fd is closed only after that write ends.
  works.wsConnected = 0;
  std::lock_guard<std::mutex> lock(*works.sendMutex);
  works.wsSock = -1;
  return ::close(fd) == 0;
}

}  // namespace varno
