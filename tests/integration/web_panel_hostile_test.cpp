// The browser panel's port facing hostile clients: oversized, fragmented and
// foreign WebSocket frames, a thousand connections at once, a viewer that
// never reads. The station's side keeps serving the others, its memory stays
// bounded, and the screen (the supervisor's display lock) is never held up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' allocator statistics (GCC ships no header for them).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "tests/support/web_client.h"
#include "tests/support/web_panel_rig.h"

namespace varno::test {
namespace {

// The memory the process holds, in kB. AddressSanitizer keeps freed blocks in
// its quarantine (hundreds of MB), so there the resident size says nothing of
// what the server keeps: its allocator tells the bytes still allocated.
long memoryInUseKb() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
#endif
}

// The next binary frame (a screen image) within ms.
bool gotImage(WebClient& c, int ms) {
  auto end = plat::nowMs() + static_cast<uint64_t>(ms);
  while (plat::nowMs() < end) {
    auto f = c.readFrame(static_cast<int>(end - plat::nowMs()));
    if (f && f->opcode == 2) return true;
    if (!f && c.closed()) return false;
  }
  return false;
}

class WebPanelHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.started());
    cookie = webLogin(rig.port(), kRigPassword);
    ASSERT_FALSE(cookie.empty());
  }
  // A viewer that keeps watching through the attack.
  void expectWatcherServed(WebClient& watcher, uint8_t paint) {
    rig.paint(paint);
    EXPECT_TRUE(gotImage(watcher, 5000)) << "after painting " << int{paint};
  }

  plat::LogCapture log;
  WebPanelRig rig;
  std::string cookie;
};

TEST_F(WebPanelHostile, BadFramesCloseOnlyTheirOwnConnection) {
  WebClient watcher(rig.port());
  ASSERT_TRUE(watcher.upgrade(cookie));
  ASSERT_TRUE(gotImage(watcher, 5000));

  struct Attack {
    const char* what;
    int opcode;
    std::string payload;
    bool fin;
  } attacks[] = {
      {"oversized text", 0x1, std::string(1 << 20, 'a'), true},
      {"text of 33 bytes", 0x1, std::string(33, 'b'), true},
      {"first fragment", 0x1, "down", false},
      {"lone continuation", 0x0, " 1", true},
      {"binary", 0x2, std::string(100, '\0'), true},
      {"unknown opcode", 0x3, "x", true},
  };
  for (const Attack& a : attacks) {
    WebClient c(rig.port());
    ASSERT_TRUE(c.upgrade(cookie)) << a.what;
    c.sendFrame(a.opcode, a.payload, a.fin);
    EXPECT_TRUE(c.closedWithin(15000)) << a.what;
  }
  // A frame that announces far more than it brings, then silence.
  {
    WebClient c(rig.port());
    ASSERT_TRUE(c.upgrade(cookie));
    const char header[] = {'\x81', '\xFF', 0, 0, 0, 0x10, 0, 0, 0, 0, 1, 2, 3, 4};
    c.sendAll(std::string_view(header, sizeof header));
    EXPECT_TRUE(c.closedWithin(20000));
  }
  EXPECT_FALSE(watcher.closed());
  expectWatcherServed(watcher, 0x41);
}

TEST_F(WebPanelHostile, AThousandConnectionsAtOnce) {
  WebClient watcher(rig.port());
  ASSERT_TRUE(watcher.upgrade(cookie));
  ASSERT_TRUE(gotImage(watcher, 5000));
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4096 && files.rlim_max > files.rlim_cur) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  const long before = memoryInUseKb();
  std::vector<int> sockets;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(rig.port()));
  for (int i = 0; i < 1000; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    sockets.push_back(fd);
  }
  EXPECT_GE(sockets.size(), 1000u);
  plat::sleepMs(300);
  // A third say nothing, a third start a request and stall, a third ask for the panel without a session.
  for (size_t i = 0; i < sockets.size(); ++i) {
    if (i % 3 == 1) (void)!::send(sockets[i], "GET /panel.js HTTP/1.1\r\nHost: x\r\n", 33, MSG_NOSIGNAL);
    if (i % 3 == 2) (void)!::send(sockets[i], "GET /panel.js HTTP/1.1\r\n\r\n", 26, MSG_NOSIGNAL);
  }
  expectWatcherServed(watcher, 0x22);
  for (int fd : sockets) close(fd);
  // Serving again: a login page, a login, a second viewer.
  auto page = WebClient(rig.port()).request("GET", "/", {}, {}, 30000);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  std::string again = webLogin(rig.port(), kRigPassword);
  EXPECT_FALSE(again.empty());
  WebClient second(rig.port());
  EXPECT_TRUE(second.upgrade(again));
  EXPECT_TRUE(gotImage(second, 5000));
  expectWatcherServed(watcher, 0x23);
  EXPECT_LT(memoryInUseKb() - before, 64 * 1024) << "kB grown";
}

TEST_F(WebPanelHostile, AViewerThatNeverReadsHoldsUpNobody) {
  WebClient slow(rig.port());
  int small = 4096;
  setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(slow.upgrade(cookie));
  WebClient watcher(rig.port());
  ASSERT_TRUE(watcher.upgrade(cookie));
  ASSERT_TRUE(gotImage(watcher, 5000));
  const long before = memoryInUseKb();

  // The supervisor redraws while the slow viewer's images pile up unread.
  std::atomic<bool> drawing{true};
  std::atomic<int> frames{0};
  std::thread supervisor([&] {
    for (uint8_t v = 0; drawing; ++v) {
      rig.paint(v, 480);  // the whole screen: large images
      ++frames;
      plat::sleepMs(40);
    }
  });
  int images = 0;
  for (int i = 0; i < 20; ++i) images += gotImage(watcher, 2000) ? 1 : 0;
  drawing = false;
  supervisor.join();
  EXPECT_GE(images, 15) << "the watcher was held up";
  EXPECT_GE(frames, 20);
  EXPECT_LT(memoryInUseKb() - before, 64 * 1024) << "kB grown";
  EXPECT_FALSE(watcher.closed());
}

}  // namespace
}  // namespace varno::test
