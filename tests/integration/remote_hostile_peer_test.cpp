// The pair's server facing hostile peers, each written from RFC 6455 and the
// pair's frame layouts (tests/support/pair_peer.h), not from the station's code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "remote/wsocket.h"
#include "tests/support/pair_peer.h"
#include "tests/support/remote_station.h"

namespace varno::test {
namespace {

using Bytes = std::vector<uint8_t>;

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
    // The silent and half-finished peers are given up after this, not after the 10 s of a station.
    st.works.handshakeTimeMs = 1500;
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
  const int kLimit = 15000;  // the server's own limit is shorter; this only bounds the test
  {
    PairPeer silent(port);
    EXPECT_TRUE(silent.closedWithin(kLimit)) << "a peer that sends nothing";
  }
  {
    PairPeer half(port);
    half.send("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n");
    EXPECT_TRUE(half.closedWithin(kLimit)) << "half a handshake";
  }
  {
    PairPeer flood(port);
    std::string lines;
    for (int i = 0; i < 10000; ++i) lines += "X-Filler: " + std::to_string(i) + "\r\n";
    flood.send(lines);
    EXPECT_TRUE(flood.closedWithin(kLimit)) << "10 000 header lines";
  }
  {
    PairPeer browser(port);
    browser.send("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: AQIDBAUGBwgJCgsMDQ4PEA==\r\nOrigin: http://example\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_TRUE(browser.closedWithin(kLimit)) << "a browser's request";
  }
  {
    PairPeer mute(port);
    ASSERT_TRUE(mute.handshake());
    EXPECT_TRUE(mute.closedWithin(kLimit)) << "a handshake and then no pass word";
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
      {"a masked frame as a browser sends it", {0x81, 0x85, 1, 2, 3, 4, 'h' ^ 1, 'e' ^ 2, 'l' ^ 3, 'l' ^ 4, 'o' ^ 1}},
  };
  for (const Frame& f : hostileFrames) {
    PairPeer p(port);
    ASSERT_TRUE(p.handshake()) << f.name;
    p.passWord("varnopairkey");
    p.send(f.bytes);
    EXPECT_TRUE(p.closedWithin(kLimit)) << f.name;
  }
  // Screen chunks that do not fit the screen are left out and the connection
  // goes on: a remote command after them is carried out.
  const Frame dropped[] = {
      {"a screen chunk beyond the buffer", screenChunk(800 * 480 * 4, 800 * 480 * 4 + 4096)},
      {"a screen larger than the buffer", screenChunk(0xFFFFFFF0, 0)},
  };
  for (const Frame& f : dropped) {
    PairPeer p(port);
    ASSERT_TRUE(p.handshake()) << f.name;
    p.passWord("varnopairkey");
    p.send(f.bytes);
    const size_t commands = log.count("QOB, ST");
    p.command(std::string("TAVOFD3", 8));
    for (int i = 0; i < 1000 && log.count("QOB, ST") == commands; ++i) plat::sleepMs(10);
    EXPECT_EQ(log.count("QOB, ST"), commands + 1) << f.name;
  }
  // Guessing is slow: after each wrong pass word the server lets the next
  // peer wait a second before it answers its handshake.
  uint64_t lastRefusal = 0;
  for (int i = 0; i < 5; ++i) {
    PairPeer p(port);
    ASSERT_TRUE(p.handshake());
    if (lastRefusal) {
      EXPECT_GE(plat::nowMs() - lastRefusal, 900u) << "wrong pass word " << i;
    }
    p.passWord("wrongpassxyz");
    EXPECT_TRUE(p.closedWithin(kLimit)) << "wrong pass word " << i;
    lastRefusal = plat::nowMs();
  }
  EXPECT_EQ(log.count("differ from"), 5u);

  PairPeer good(port);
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
  good.command(std::string("TAVOFD3", 8));
  for (int i = 0; i < 200 && !log.contains("QOB, ST"); ++i) plat::sleepMs(10);
  EXPECT_TRUE(log.contains("QOB, ST"));
}

}  // namespace
}  // namespace varno::test
