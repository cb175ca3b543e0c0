#pragma once
// The opening handshake of the remote pair: the RFC 6455 accept value, the
// client's request and the server's response, and the two line counters that
// decide when each side has seen enough of the other's lines.
#include <cstdint>
#include <string>
#include <vector>

namespace varno {

// Base64 of the SHA-1 digest of key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11".
std::string acceptValue(const std::string& key);
// The client's key: Base64 of 16 random bytes (24 characters).
std::string clientKey(const uint8_t random[16]);

// The six request lines of the client, each written on its own.
std::vector<std::string> clientRequestLines(const char* serverAddr, int port, const std::string& key);
// The server's response lines for the accept value.
std::vector<std::string> serverResponseLines(const std::string& accept);

// The server counts the client's request lines: one step for each line that
// begins with a known request header and one for each empty line; eight steps
// complete the request. The key comes from the Sec-WebSocket-Key line.
struct ServerHandshake {
  static constexpr int kComplete = 8;
  int state = 0;
  std::string key;
  // One line as read (ending in a line feed; other lines do not count).
  void takeLine(const std::string& line);
  bool done() const { return state >= kComplete; }
};

// The client counts the server's response lines the same way and checks the
// accept value; a wrong value sets the state to kRefused.
struct ClientHandshake {
  static constexpr int kRefused = -1;
  static constexpr int kComplete = 6;
  explicit ClientHandshake(std::string expectedAccept) : expected(std::move(expectedAccept)) {}
  std::string expected;
  int state = 0;
  bool accepted = false;  // the accept line was seen and was right
  void takeLine(const std::string& line);
  bool done() const { return state == kRefused || state >= kComplete; }
};

}  // namespace varno
