// The pair's server facing hostile peers. The peer here is written from the
// WebSocket opening handshake and the pair's frame layouts on its own: it
// shares no parser, encoder or constant with the station's remote code.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "remote/wsocket.h"
#include "tests/support/remote_station.h"

namespace varno::test {
namespace {

using Bytes = std::vector<uint8_t>;

std::string base64(const uint8_t* p, size_t n) {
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

struct Peer {
  explicit Peer(int port) {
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
  ~Peer() { close(fd); }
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

  // The opening handshake of RFC 6455 with the pair's header lines; true when
  // the server answered 101 with the right accept value.
  bool handshake() {
    const uint8_t nonce[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string key = base64(nonce, 16);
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
           answer.find("Sec-WebSocket-Accept: " + base64(digest, 20) + "\r\n") != std::string::npos;
  }
  void passWord(const std::string& pass) {
    Bytes f = {0x81, static_cast<uint8_t>(pass.size()), 0, 0, 0, 0};
    f.insert(f.end(), pass.begin(), pass.end());
    send(f);
  }
  int fd;
};

Bytes screenChunk(uint32_t total, uint32_t offset) {
  Bytes f = {0x82, 126, 0x02, 0x0A, 'F', 'B'};
  for (uint32_t v : {total, offset})
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(v >> s));
  f.resize(526, 0x42);
  return f;
}

class HostilePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setQuickStart(true);
    port = freeLoopbackPort();
    st.works.tcpPort = static_cast<uint16_t>(port);
    st.setup.WebSocket = '1';
    std::snprintf(st.setup.Quality, sizeof st.setup.Quality, "%s", "60");
    server = std::thread([this] { Wsocket(st.works); });
  }
  void TearDown() override {
    st.works.running = 0;
    server.join();
    plat::setQuickStart(false);
  }
  RemoteStation st;
  int port = 0;
  std::thread server;
};

TEST_F(HostilePeers, EachIsDisconnectedAndACorrectPeerIsServedAfterThem) {
  plat::LogCapture log;
  const int kLimit = 15000;  // the server's own limits are shorter; this only bounds the test
  {
    Peer silent(port);
    EXPECT_TRUE(silent.closedWithin(kLimit)) << "a peer that sends nothing";
  }
  {
    Peer half(port);
    half.send("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n");
    EXPECT_TRUE(half.closedWithin(kLimit)) << "half a handshake";
  }
  {
    Peer flood(port);
    std::string lines;
    for (int i = 0; i < 10000; ++i) lines += "X-Filler: " + std::to_string(i) + "\r\n";
    flood.send(lines);
    EXPECT_TRUE(flood.closedWithin(kLimit)) << "10 000 header lines";
  }
  {
    Peer browser(port);
    browser.send("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: AQIDBAUGBwgJCgsMDQ4PEA==\r\nOrigin: http://example\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_TRUE(browser.closedWithin(kLimit)) << "a browser's request";
  }
  struct Frame {
    const char* name;
    Bytes bytes;
  } const hostileFrames[] = {
      {"a 64-bit length", {0x82, 127, 0, 0, 0, 0, 0, 0, 0x10, 0}},
      {"a 126-length frame of 65 535 bytes", [] {
         Bytes f = {0x82, 126, 0xFF, 0xFF};
         f.resize(4 + 65535, 0x41);
         return f;
       }()},
      {"a screen chunk beyond the buffer", screenChunk(800 * 480 * 4, 800 * 480 * 4 + 4096)},
      {"a screen larger than the buffer", screenChunk(0xFFFFFFF0, 0)},
      {"a masked frame as a browser sends it", {0x81, 0x85, 1, 2, 3, 4, 'h' ^ 1, 'e' ^ 2, 'l' ^ 3, 'l' ^ 4, 'o' ^ 1}},
  };
  for (const Frame& f : hostileFrames) {
    Peer p(port);
    ASSERT_TRUE(p.handshake()) << f.name;
    p.passWord("varnopairkey");
    p.send(f.bytes);
    EXPECT_TRUE(p.closedWithin(kLimit)) << f.name;
  }
  for (int i = 0; i < 5; ++i) {
    Peer p(port);
    ASSERT_TRUE(p.handshake());
    p.passWord("wrongpassxyz");
    EXPECT_TRUE(p.closedWithin(kLimit)) << "wrong pass word " << i;
  }
  EXPECT_EQ(log.count("differ from"), 5u);

  Peer good(port);
  ASSERT_TRUE(good.handshake());
  good.passWord("varnopairkey");
  for (int i = 0; i < 200 && !st.works.wsConnected; ++i) plat::sleepMs(10);
  ASSERT_EQ(st.works.wsConnected.load(), 1);
  const std::string status(44, 'S');
  sendWebSockStatusFrame(st.works, reinterpret_cast<const uint8_t*>(status.data()), status.size());
  Bytes got;
  EXPECT_TRUE(good.receive(got, 1500));
  ASSERT_GE(got.size(), 48u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{0x82, 46, 'S', 'T'}));
  // The screen follows: chunked "FB" frames after the status frame.
  EXPECT_EQ(Bytes(got.begin() + 48, got.begin() + 54), (Bytes{0x82, 126, 0x02, 0x0A, 'F', 'B'}));
  good.send(Bytes{0x82, 10, 'S', 'T', 'T', 'A', 'V', 'O', 'F', 'D', '3', 0});
  for (int i = 0; i < 200 && !log.contains("QOB, ST"); ++i) plat::sleepMs(10);
  EXPECT_TRUE(log.contains("QOB, ST"));
}

}  // namespace
}  // namespace varno::test
