#pragma once
// A peer of the remote pair scripted by a test, written from the WebSocket
// opening handshake (RFC 6455) and the pair's frame layouts on its own: it
// shares no parser, encoder or constant with the station's remote code, so a
// fault there cannot hide behind it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace varno::test {

inline std::string base64Of(const uint8_t* p, size_t n) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t{p[i]} << 16 | (i + 1 < n ? uint32_t{p[i + 1]} << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    out += i + 1 < n ? abc[v >> 6 & 63] : '=';
    out += i + 2 < n ? abc[v & 63] : '=';
  }
  return out;
}

class PairPeer {
 public:
  using Bytes = std::vector<uint8_t>;

  // Connects to a server on the loopback port, trying for a few seconds while it starts.
  explicit PairPeer(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    for (int i = 0; i < 100 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i) {
      close(fd);
      fd = socket(AF_INET, SOCK_STREAM, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PairPeer() { close(fd); }
  PairPeer(const PairPeer&) = delete;
  PairPeer& operator=(const PairPeer&) = delete;

  void send(const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
  void send(const Bytes& b) { ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); }

  // Reads what arrives within ms; false once the server has closed the connection.
  bool receive(Bytes& into, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      into.insert(into.end(), buf, buf + n);
    }
    return true;
  }
  bool closedWithin(int ms) {
    Bytes ignored;
    return !receive(ignored, ms);
  }

  // The opening handshake with the pair's header lines; true when the server
  // answered 101 with the right accept value.
  bool handshake() {
    const uint8_t nonce[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string key = base64Of(nonce, 16);
    send("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
         "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n\r\n");
    std::string answer;
    Bytes got;
    while (answer.find("\r\n\r\n") == std::string::npos) {
      if (!receive(got, 200) && got.empty()) return false;
      answer.assign(got.begin(), got.end());
      if (answer.size() > 4096) return false;
    }
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    uint8_t digest[20];
    SHA1(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    return answer.rfind("HTTP/1.1 101", 0) == 0 &&
           answer.find("Sec-WebSocket-Accept: " + base64Of(digest, 20) + "\r\n") != std::string::npos;
  }
  // The pass word as a text frame with a zero mask key.
  void passWord(const std::string& pass) {
    Bytes f = {0x81, static_cast<uint8_t>(pass.size()), 0, 0, 0, 0};
    f.insert(f.end(), pass.begin(), pass.end());
    send(f);
  }
  // A remote panel command: a short binary frame tagged "ST".
  void command(const std::string& text) {
    Bytes f = {0x82, static_cast<uint8_t>(text.size() + 2), 'S', 'T'};
    f.insert(f.end(), text.begin(), text.end());
    send(f);
  }

  int fd;
};

}  // namespace varno::test
