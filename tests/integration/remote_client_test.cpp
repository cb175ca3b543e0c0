// The pair's client against servers scripted by the test (written from RFC
// 6455, not from the station's code): whatever it waits for, it leaves its
// loops within a second when the station stops; a server whose accept value
// is wrong ends it with error 26 and no retry.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "link/errors.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/wsocket.h"
#include "tests/support/pair_peer.h"
#include "tests/support/remote_station.h"

namespace varno::test {
namespace {

enum class Server {
  Away,         // nothing listens on the port
  Silent,       // accepts and never answers the request
  Quiet,        // completes the handshake, takes the pass word, then sends nothing
  WrongAccept,  // answers with an accept value for another key
};

// A scripted server on a loopback port, one connection at a time.
class ScriptedServer {
 public:
  ScriptedServer(Server kind, int port) : kind_(kind) {
    if (kind == Server::Away) return;
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(listener_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }

 private:
  bool readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void serve() {
    while (readable(listener_)) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos && readable(fd)) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      if (kind_ != Server::Silent) answer(fd, request);
      while (readable(fd) && recv(fd, buf, sizeof buf, 0) > 0) {  // the pass word, then nothing
      }
      close(fd);
    }
  }
  void answer(int fd, const std::string& request) {
    const std::string header = "Sec-WebSocket-Key: ";
    const size_t at = request.find(header);
    std::string key = at == std::string::npos ? "" : request.substr(at + header.size(), 24);
    if (kind_ == Server::WrongAccept) key = "AAAAAAAAAAAAAAAAAAAAAA==";
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    uint8_t digest[20];
    SHA1(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: " + base64Of(digest, 20) +
                                 "\r\nSec-WebSocket-Protocol: chat\r\n\r\n";
    send(fd, response.data(), response.size(), MSG_NOSIGNAL);
  }

  Server kind_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A station whose client dials a loopback port.
struct ClientStation : RemoteStation {
  explicit ClientStation(int port) {
    works.tcpPort = static_cast<uint16_t>(port);
    std::snprintf(works.serverAddr, sizeof works.serverAddr, "127.0.0.1");
    setup.WebSocket = '2';
    works.errorsMasked = 0;  // the start-up mask is long over
  }
};

TEST(RemoteClient, LeavesItsLoopsWithinASecondWhenTheStationStops) {
  struct Case {
    Server server;
    const char* waitingIn;  // the log line that shows where the client waits
  } const cases[] = {
      {Server::Away, "Connect Error"},
      {Server::Silent, "TCP write"},
      {Server::Quiet, "Websocket Connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waitingIn);
    plat::LogCapture log;
    const int port = freeLoopbackPort();
    ClientStation st(port);
    ScriptedServer server(c.server, port);
    std::thread client([&] { Wclient(st.works); });
    for (int i = 0; i < 500 && !log.contains(c.waitingIn); ++i) plat::sleepMs(10);
    EXPECT_TRUE(log.contains(c.waitingIn));
    plat::sleepMs(300);  // well into the wait

    st.works.running = 0;
    const uint64_t stopped = plat::nowMs();
    client.join();
    // Each of its waits looks at the run flag every 100 ms or less.
    EXPECT_LT(plat::nowMs() - stopped, 1000u);
    EXPECT_EQ(st.works.wsConnected.load(), 0);
  }
}

TEST(RemoteClient, WrongAcceptValueRaisesError26AndEndsTheClient) {
  plat::LogCapture log;
  const int port = freeLoopbackPort();
  ClientStation st(port);
  ScriptedServer server(Server::WrongAccept, port);
  std::thread client([&] { Wclient(st.works); });
  client.join();  // on its own, with the station still running
  EXPECT_TRUE(ExistError(st.works, 26));
  EXPECT_TRUE(log.contains("keys not correct"));
  EXPECT_EQ(log.count("Socket for TCP created"), 1u) << "no second attempt";
}

}  // namespace
}  // namespace varno::test
