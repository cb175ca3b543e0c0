#include "control/control_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "control/answers.h"
#include "control/protocol.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "station/works.h"

namespace varno {

using plat::logErr;
using plat::logInfo;

namespace {

// A handful of loggers and scripts at a time; more wait for a slot.
constexpr size_t kMaxClients = 8;
// A connection silent this long gives its slot up to a newcomer when all are taken.
constexpr uint64_t kEvictIdleMs = 3000;
// A client that reads nothing of its answers for this long is closed.
constexpr uint64_t kStalledMs = 10000;
// Answers waiting for a slow reader; beyond half of it its lines wait unread.
constexpr size_t kMaxPendingOutput = 16384;
constexpr size_t kReadChunk = 512;
// How often the worker looks at the station's run flag while nothing happens.
constexpr int kPollMs = 200;
// At most one line a while about connections refused or evicted under a flood.
constexpr uint64_t kFloodLogMs = 5000;

struct Client {
  int fd = -1;
  std::string peer;
  std::string input;   // the line being received, at most kMaxLineLength bytes
  bool discarding = false;  // inside an overlong line: dropped up to its line feed
  std::string output;  // answers not yet sent
  uint64_t lastActive = 0;  // last line received or answer byte sent
  unsigned refused = 0;     // lines answered with an error code
  bool quitting = false;    // asked to quit: nothing more is read, the answers are sent, then it closes
  bool closing = false;     // closed at once, whatever is unsent
};

std::string peerName(const sockaddr_in& addr) {
  char ip[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// An HTTP request line ("POST / HTTP/1.1") or header ("Host: 127.0.0.1"):
// a browser that was made to send a request to this port, whose body could
// carry commands. No command of the protocol looks like either.
bool looksLikeHttp(std::string_view line) {
  for (std::string_view method : {"GET ", "POST ", "PUT ", "HEAD ", "DELETE ", "OPTIONS ", "PATCH ", "CONNECT ", "TRACE "})
    if (startsWith(line, method)) return true;
  if (line.find(" HTTP/") != std::string_view::npos) return true;
  size_t name = 0;
  while (name < line.size() && (std::isalnum(static_cast<unsigned char>(line[name])) || line[name] == '-')) ++name;
  return name > 0 && name < line.size() && line[name] == ':';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int openListener(const ControlSettings& settings) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(settings.port);
  if (inet_pton(AF_INET, settings.bind.c_str(), &addr.sin_addr) != 1) {
    logErr("Control port: bad bind address %s", settings.bind.c_str());
    return -1;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    logErr("Control port: socket: %s", std::strerror(errno));
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 64) < 0) {
    logErr("Control port: can't listen on %s:%u: %s", settings.bind.c_str(), settings.port, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  logInfo("Control port listening on %s:%u", settings.bind.c_str(), ntohs(addr.sin_port));
  return fd;
}

class Server {
 public:
  Server(Works& works, int listener) : works_(works), listener_(listener) {}
  ~Server() {
    for (Client& c : clients_) ::close(c.fd);
    ::close(listener_);
  }

  void run() {
    std::vector<pollfd> fds;
    while (works_.running) {
      fds.clear();
      fds.push_back({listener_, POLLIN, 0});
      for (const Client& c : clients_) {
        short events = 0;
        if (!c.quitting && c.output.size() < kMaxPendingOutput / 2) events |= POLLIN;
        if (!c.output.empty()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
      }
      if (::poll(fds.data(), fds.size(), kPollMs) < 0 && errno != EINTR) {
        logErr("Control port: poll: %s", std::strerror(errno));
        return;
      }
      const uint64_t now = plat::nowMs();
      for (size_t i = 0; i < clients_.size(); ++i) serve(clients_[i], fds[i + 1].revents, now);
      dropClosed(now);
      if (fds[0].revents & POLLIN) acceptAll(now);
    }
  }

 private:
  void serve(Client& c, short revents, uint64_t now) {
    if (revents & (POLLERR | POLLNVAL)) {
      c.closing = true;
      return;
    }
    if (revents & (POLLIN | POLLHUP)) receive(c, now);
    if (!c.closing && !c.output.empty()) send(c, now);
    if (c.quitting && c.output.empty()) c.closing = true;
    if (!c.closing && !c.output.empty() && now - c.lastActive > kStalledMs) {
      logInfo("Control port: %s reads no answers, closed", c.peer.c_str());
      c.closing = true;
    }
  }

  void receive(Client& c, uint64_t now) {
    char chunk[kReadChunk];
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) {
      // The client has sent all it will: its answers still go out.
      c.quitting = true;
      return;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      c.closing = true;
      return;
    }
    if (n < 0) return;
    for (ssize_t i = 0; i < n && !c.closing && !c.quitting; ++i) {
      const char byte = chunk[i];
      if (byte == '\n') {
        if (c.discarding)
          c.discarding = false;
        else
          line(c, c.input, now);
        c.input.clear();
      } else if (!c.discarding) {
        if (c.input.size() < control::kMaxLineLength + 1) c.input += byte;
        if (c.input.size() > control::kMaxLineLength) {
          // An overlong line is refused whole: answered once, the rest dropped.
          line(c, c.input, now);
          c.input.clear();
          c.discarding = true;
        }
      }
    }
  }

  void line(Client& c, const std::string& text, uint64_t now) {
    c.lastActive = now;
    if (looksLikeHttp(text)) {
      // Closed before anything else it sent is carried out.
      logInfo("Control port: %s sent an HTTP request, closed", c.peer.c_str());
      c.closing = true;
      return;
    }
    const control::Request request = control::parseLine(text);
    if (request.command == control::Command::Quit) {
      c.quitting = true;
      return;
    }
    if (request.command == control::Command::Invalid && ++c.refused == 1)
      logInfo("Control port: %s sent a line refused with code %d", c.peer.c_str(), static_cast<int>(request.error));
    c.output += control::answerRequest(works_, request, actuations_);
  }

  void send(Client& c, uint64_t now) {
    const ssize_t n = ::send(c.fd, c.output.data(), c.output.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      c.output.erase(0, static_cast<size_t>(n));
      c.lastActive = now;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      c.closing = true;
    }
  }

  void dropClosed(uint64_t now) {
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (!it->closing) {
        ++it;
        continue;
      }
      if (it->refused > 1) logInfo("Control port: %s had %u lines refused", it->peer.c_str(), it->refused);
      ::close(it->fd);
      it = clients_.erase(it);
    }
    if (turnedAway_ > 0 && now - floodLogAt_ >= kFloodLogMs) {
      logInfo("Control port: %u connections turned away, all %zu slots busy", turnedAway_, kMaxClients);
      turnedAway_ = 0;
      floodLogAt_ = now;
    }
  }

  // Makes room by closing the connection silent longest, when it has been silent a while.
  bool makeRoom(uint64_t now) {
    Client* idlest = nullptr;
    for (Client& c : clients_)
      if (!idlest || c.lastActive < idlest->lastActive) idlest = &c;
    if (!idlest || now - idlest->lastActive < kEvictIdleMs) return false;
    logInfo("Control port: %s idle, closed for a new client", idlest->peer.c_str());
    ::close(idlest->fd);
    clients_.erase(clients_.begin() + (idlest - clients_.data()));
    return true;
  }

  void acceptAll(uint64_t now) {
    for (;;) {
      sockaddr_in addr{};
      socklen_t len = sizeof addr;
      const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) logErr("Control port: accept: %s", std::strerror(errno));
        return;
      }
      if (clients_.size() >= kMaxClients && !makeRoom(now)) {
        ::close(fd);
        ++turnedAway_;
        continue;
      }
      Client c;
      c.fd = fd;
      c.peer = peerName(addr);
      c.lastActive = now;
      clients_.push_back(std::move(c));
    }
  }

  Works& works_;
  int listener_;
  std::vector<Client> clients_;
  control::ActuationLimit actuations_;
  unsigned turnedAway_ = 0;
  uint64_t floodLogAt_ = 0;
};

}  // namespace

ControlSettings parseControlSettings(std::string_view text) {
  ControlSettings settings;
  std::istringstream in{std::string(text)};
  for (std::string raw; std::getline(in, raw);) {
    const std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == ';') continue;
    const size_t colon = line.find(':');
    const std::string_view key = trimmed(line.substr(0, colon == std::string_view::npos ? 0 : colon));
    const std::string_view value = colon == std::string_view::npos ? "" : trimmed(line.substr(colon + 1));
    if (key == "ControlPort") {
      unsigned port = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (value == "off") {
        settings.enabled = false;
      } else if (ec == std::errc() && ptr == value.data() + value.size() && port <= 65535) {
        settings.enabled = true;
        settings.port = static_cast<uint16_t>(port);
      } else {
        logErr("Control port: bad ControlPort \"%.*s\", port %u kept", static_cast<int>(value.size()), value.data(),
               settings.port);
      }
    } else if (key == "ControlBind") {
      in_addr addr{};
      const std::string address(value);
      if (inet_pton(AF_INET, address.c_str(), &addr) == 1)
        settings.bind = address;
      else
        logErr("Control port: bad ControlBind \"%s\", %s kept", address.c_str(), settings.bind.c_str());
    } else {
      logErr("Control port: unknown setting line \"%.*s\"", static_cast<int>(line.size()), line.data());
    }
  }
  return settings;
}

ControlSettings readControlSettings() {
  std::ifstream in(plat::hostPath(kControlSettingsFile));
  if (!in) return ControlSettings{};
  std::ostringstream text;
  text << in.rdbuf();
  return parseControlSettings(text.str());
}

void ControlPort(Works& works) {
  const ControlSettings settings = readControlSettings();
  if (!settings.enabled) {
    logInfo("Control port off");
    return;
  }
  const int listener = openListener(settings);
  if (listener < 0) return;
  Server(works, listener).run();
  logInfo("Control port closed");
}

}  // namespace varno
