/*
 * Builds and checks the text of the remote pair's opening handshake. acceptValue appends the fixed
 * GUID to a key, hashes it with OpenSSL SHA-1 and encodes the digest with glib Base64. Both
 * takeLine methods ignore a line that does not end in a line feed. They step their counter once
 * for the first known header the line begins with, or otherwise once if the line is shorter than
 * three bytes. The server keeps the value of the key line; the client compares the accept value
 * and, on a mismatch, moves to kRefused and ignores every later line.
 */
#include "remote/handshake.h"

#include <glib.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>

#include "platform/log.h"

namespace varno {

using plat::logErr;
using plat::logInfo;

namespace {

constexpr const char* kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// g_base64_encode returns a newly allocated string, so it is copied into a std::string before
// g_free releases it.
std::string base64(const uint8_t* bytes, size_t n) {
  gchar* text = g_base64_encode(bytes, n);
  std::string out(text);
  g_free(text);
  return out;
}

// rfind with a start position of 0 can only match at the front, so this is a prefix test that
// never scans the rest of the line.
bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// The value after a header, without its line end (a CR or LF removed twice).
std::string headerValue(const std::string& line, const char* header) {
  // The caller has already matched the header as a prefix. For example, "Sec-WebSocket-Key:
  // abc\r\n" gives "abc".
  std::string v = line.substr(std::strlen(header));
  for (int i = 0; i < 2; ++i)
    if (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
  return v;
}

bool endsLine(const std::string& line) { return !line.empty() && line.back() == '\n'; }

// An empty line, possibly with its carriage return.
bool isShort(const std::string& line) { return line.size() < 3; }

// The client's request matches six of these prefixes (GET, Host, Upgrade, Connection, Key,
// Version), and its last string adds two empty lines, which makes eight steps, the server's
// kComplete. The key prefix must stay at index 4 because takeLine finds it by position.
constexpr const char* kRequestHeaders[] = {"GET ",
                                           "Host: ",
                                           "Sec-WebSocket-Version: ",
                                           "Sec-WebSocket-Protocol: ",
                                           "Sec-WebSocket-Key: ",
                                           "Connection: keep-alive, Upgrade",
                                           "Upgrade: websocket"};

// The accept prefix ends at the colon, so it matches with or without a space. The server's
// response gives five header matches and one empty line, which makes six steps, the client's
// kComplete.
constexpr const char* kResponseHeaders[] = {"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket",
                                            "Connection: Upgrade", "Sec-WebSocket-Accept:",
                                            "Sec-WebSocket-Protocol: chat"};

constexpr const char* kAcceptHeader = "Sec-WebSocket-Accept: ";
constexpr const char* kKeyHeader = "Sec-WebSocket-Key: ";

}  // namespace

std::string acceptValue(const std::string& key) {
  std::string text = key + kGuid;
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64(digest, sizeof digest);
}

std::string clientKey(const uint8_t random[16]) { return base64(random, 16); }

std::vector<std::string> clientRequestLines(const char* serverAddr, int port, const std::string& key) {
  char host[64];
  std::snprintf(host, sizeof host, "Host: %s:%d\r\n", serverAddr, port);
  return {"GET /chat HTTP/1.1\r\n",
          host,
          "Upgrade: websocket\r\n",
          "Connection: keep-alive, Upgrade\r\n",
          std::string(kKeyHeader) + key + "\r\n",
          "Sec-WebSocket-Version: 13\r\n\r\n\r\n"};
}

std::vector<std::string> serverResponseLines(const std::string& accept) {
  return {"HTTP/1.1 101 Switching Protocols\r\n", "Upgrade: websocket\r\n", "Connection: Upgrade\r\n",
          std::string(kAcceptHeader) + accept + "\r\n", "Sec-WebSocket-Protocol: chat\r\n\r\n"};
}

void ServerHandshake::takeLine(const std::string& line) {
  if (!endsLine(line)) return;
  logInfo("Received %d bytes %s", static_cast<int>(line.size()), line.c_str());
  for (const char* header : kRequestHeaders) {
    if (!startsWith(line, header)) continue;
    ++state;
    logInfo("Caught %s go to status %d/%d\n", line.c_str(), state, kComplete);
    // Comparing the pointers works because the loop walks the array's own entries, so only the
    // entry at index 4 is equal.
    if (header == kRequestHeaders[4]) {
      key = headerValue(line, kKeyHeader);
      logInfo("Caught key %s", key.c_str());
    }
    return;
  }
  // A short line counts only when no header prefix matched it.
  if (isShort(line)) {
    ++state;
    logInfo("status advanced %d", state);
  }
}

void ClientHandshake::takeLine(const std::string& line) {
  if (!endsLine(line) || state == kRefused) return;
  logInfo("Received %d bytes %s", static_cast<int>(line.size()), line.c_str());
  for (const char* header : kResponseHeaders) {
    if (!startsWith(line, header)) continue;
    ++state;
    logInfo("Caught %s go to status %d/%d\n", line.c_str(), state, kComplete - 1);
    if (startsWith(line, kResponseHeaders[3])) {
      // A value without the space after the colon is checked all the same.
      std::string got = headerValue(line, kResponseHeaders[3]);
      // Only one leading space is removed.
      if (!got.empty() && got.front() == ' ') got.erase(0, 1);
      if (got == expected) {
        accepted = true;
        logErr("keys correct %s %s", expected.c_str(), got.c_str());
      } else {
        logErr("keys not correct %s %s", expected.c_str(), got.c_str());
        // kRefused makes done() true, and the check at the top of takeLine then drops every later
        // line.
        state = kRefused;
      }
    }
    return;
  }
  if (isShort(line)) {
    ++state;
    logInfo("status advanced %d", state);
  }
}

}  // namespace varno
