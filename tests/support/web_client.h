#pragma once
// A browser's side of the panel's web port, for tests and the benchmark:
// plain HTTP requests and a WebSocket client written from RFC 6455 (masked
// frames from the client, the server's frames read whole). It shares nothing
// with the station's web code; hostile tests use its raw frame writer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <string_view>

namespace varno::test {

class WebClient {
 public:
  explicit WebClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~WebClient() {
    if (fd_ >= 0) close(fd_);
  }
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool sendAll(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  struct Response {
    int status = 0;
    std::string head;
    std::string body;
    std::string header(std::string_view name) const {
      std::string key = "\r\n" + std::string(name) + ": ";
      size_t at = head.find(key);
      if (at == std::string::npos) return {};
      at += key.size();
      return head.substr(at, head.find("\r\n", at) - at);
    }
  };

  // One request; the response is read up to the connection's end or its Content-Length.
  std::optional<Response> request(const std::string& method, const std::string& path, const std::string& cookie = {},
                                  const std::string& body = {}, int timeoutMs = 10000) {
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    if (method == "POST")
      req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n";
    req += "Connection: close\r\n\r\n" + body;
    if (!sendAll(req)) return std::nullopt;
    Response r;
    std::string in;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t headEnd = std::string::npos;
    while (std::chrono::steady_clock::now() < end) {
      if (headEnd == std::string::npos) headEnd = in.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        r.head = in.substr(0, headEnd + 2);
        std::string length = r.header("Content-Length");
        if (!length.empty() && in.size() >= headEnd + 4 + std::stoul(length)) break;
      }
      std::string chunk;
      if (!readSome(chunk, 100)) break;
      in += chunk;
    }
    if (headEnd == std::string::npos) return std::nullopt;
    r.head = in.substr(0, headEnd + 2);
    r.body = in.substr(headEnd + 4);
    if (r.head.size() > 12) r.status = std::atoi(r.head.c_str() + 9);
    return r;
  }

  // The opening handshake; true when the server switched protocols.
  bool upgrade(const std::string& cookie, const std::string& origin = {}) {
    std::string req =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    if (!origin.empty()) req += "Origin: " + origin + "\r\n";
    req += "\r\n";
    if (!sendAll(req)) return false;
    std::string in;
    while (in.find("\r\n\r\n") == std::string::npos) {
      std::string chunk;
      if (!readSome(chunk, 5000) || chunk.empty()) return false;
      in += chunk;
    }
    size_t headEnd = in.find("\r\n\r\n");
    pending_ = in.substr(headEnd + 4);
    return in.compare(0, 12, "HTTP/1.1 101") == 0;
  }

  // A client frame: masked, with the given opcode and FIN bit.
  bool sendFrame(int opcode, std::string_view payload, bool fin = true) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    if (payload.size() < 126) {
      f += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() < 65536) {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xFF);
    } else {
      f += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((uint64_t{payload.size()} >> shift) & 0xFF);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    return sendAll(f);
  }
  bool sendText(std::string_view text) { return sendFrame(0x1, text); }

  struct Frame {
    int opcode = 0;
    std::string payload;
  };
  // The next whole frame from the server within timeoutMs; nullopt on time-out or close.
  std::optional<Frame> readFrame(int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      if (auto f = takeFrame()) return f;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      std::string chunk;
      if (!readSome(chunk, static_cast<int>(left.count()))) {
        closed_ = true;
        return std::nullopt;
      }
      pending_ += chunk;
    }
  }
  // True when the server has closed the connection (end of stream seen).
  bool closed() const { return closed_; }

  // Waits up to timeoutMs for the server to close the connection, reading and
  // dropping what it sends meanwhile.
  bool closedWithin(int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closed_ && std::chrono::steady_clock::now() < end) readFrame(50);
    return closed_;
  }

 private:
  // Reads what is there within ms; false at end of stream or error.
  bool readSome(std::string& out, int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
  }

  std::optional<Frame> takeFrame() {
    if (pending_.size() < 2) return std::nullopt;
    const auto* b = reinterpret_cast<const uint8_t*>(pending_.data());
    uint64_t len = b[1] & 0x7F;
    size_t at = 2;
    if (len == 126) {
      if (pending_.size() < 4) return std::nullopt;
      len = uint64_t{b[2]} << 8 | b[3];
      at = 4;
    } else if (len == 127) {
      if (pending_.size() < 10) return std::nullopt;
      len = 0;
      for (int i = 0; i < 8; ++i) len = len << 8 | b[2 + i];
      at = 10;
    }
    if (pending_.size() < at + len) return std::nullopt;
    Frame f{b[0] & 0x0F, pending_.substr(at, len)};
    pending_.erase(0, at + len);
    return f;
  }

  int fd_ = -1;
  std::string pending_;
  bool closed_ = false;
};

// Logs in with the pass word; the session cookie ("name=value") or "" when refused.
// Logs in as the page does; a login turned away as too soon after a wrong
// guess ("/?wait") is made again a little later, as the owner would.
inline std::string webLogin(int port, const std::string& password) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    WebClient c(port);
    auto r = c.request("POST", "/login", {}, "password=" + password);
    if (!r) return {};
    if (r->header("Location") == "/?wait") {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      continue;
    }
    std::string cookie = r->header("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }
  return {};
}

}  // namespace varno::test
