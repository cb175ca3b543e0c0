#include "remote/peer_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"

namespace varno {

namespace {
// How often a waiting read looks at the run flag and the deadline.
constexpr int kPollStepMs = 100;
}  // namespace

bool MemorySource::readExact(uint8_t* out, size_t n) {
  if (size_ - pos_ < n) return false;
  std::memcpy(out, data_ + pos_, n);
  pos_ += n;
  return true;
}

bool SocketReader::fill() {
  if (start_ == end_) start_ = end_ = 0;
  while (true) {
    if (!running_) return false;
    int wait = kPollStepMs;
    if (deadline_) {
      uint64_t now = plat::nowMs();
      if (now >= deadline_) {
        error_ = 0;
        return false;
      }
      wait = static_cast<int>(std::min<uint64_t>(deadline_ - now, kPollStepMs));
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) {
      error_ = errno;
      return false;
    }
    if (r <= 0) continue;
    ssize_t got = ::recv(fd_, buf_ + end_, sizeof buf_ - end_, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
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

void limitSendTime(int fd, unsigned ms) {
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void sendWithoutDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace varno
