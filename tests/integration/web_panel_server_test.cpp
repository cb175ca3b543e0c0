// The browser panel's server over real loopback sockets: what is served with
// and without a session, the screen images and values a viewer gets, and the
// key events that reach the push-button lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "tests/support/screen_sized_allocations.h"
#include "tests/support/web_client.h"
#include "tests/support/web_panel_rig.h"
#include "ui/input.h"
#include "web/password.h"
#include "web/tls_front.h"

namespace varno::test {
namespace {

bool waitUntil(const std::function<bool()>& done, unsigned ms = 10000) {
  for (unsigned t = 0; t < ms; t += 10) {
    if (done()) return true;
    plat::sleepMs(10);
  }
  return done();
}

// A logged-in viewer with its WebSocket open.
struct Viewer {
  explicit Viewer(int port, const std::string& cookie) : client(port) { open = client.upgrade(cookie); }
  // The next frame of the given opcode (1 text, 2 binary), skipping the others.
  std::optional<WebClient::Frame> next(int opcode, int ms = 5000) {
    auto end = plat::nowMs() + static_cast<uint64_t>(ms);
    while (plat::nowMs() < end) {
      auto f = client.readFrame(static_cast<int>(end - plat::nowMs()));
      if (f && f->opcode == opcode) return f;
      if (!f && client.closed()) break;
    }
    return std::nullopt;
  }
  WebClient client;
  bool open = false;
};

bool isJpeg(const std::string& data) {
  return data.size() > 4 && static_cast<uint8_t>(data[0]) == 0xFF && static_cast<uint8_t>(data[1]) == 0xD8;
}

class WebPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    remoteHeldButtons = 0;
    ASSERT_TRUE(rig.started());
    ASSERT_GT(rig.port(), 0);
  }
  void TearDown() override { remoteHeldButtons = 0; }
  std::string login() { return webLogin(rig.port(), kRigPassword); }

  plat::LogCapture log;
  WebPanelRig rig;
};

TEST_F(WebPanel, NothingButTheLoginPageWithoutASession) {
  auto page = WebClient(rig.port()).request("GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("name=\"password\""), std::string::npos);
  for (const char* path : {"/panel.js", "/panel.css", "/panel.html", "/ws", "/../../opt/set/webpass.txt"}) {
    auto r = WebClient(rig.port()).request("GET", path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 303) << path;
    EXPECT_EQ(r->body, "") << path;
  }
  auto forged = WebClient(rig.port()).request("GET", "/panel.js", "varno_session=" + std::string(32, '0'));
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 303);
  EXPECT_FALSE(WebClient(rig.port()).upgrade(""));
  EXPECT_FALSE(WebClient(rig.port()).upgrade("varno_session=" + std::string(32, 'f')));

  std::string cookie = login();
  ASSERT_FALSE(cookie.empty());
  auto script = WebClient(rig.port()).request("GET", "/panel.js", cookie);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_NE(script->body.find("WebSocket"), std::string::npos);
  // A page of another site cannot open the panel with the browser's cookie.
  EXPECT_FALSE(WebClient(rig.port()).upgrade(cookie, "http://evil.example"));
  EXPECT_TRUE(WebClient(rig.port()).upgrade(cookie, "http://127.0.0.1"));
}

TEST_F(WebPanel, WrongPassWordsInALoopAreRefusedAndTheRightOneStillWorks) {
  std::vector<std::thread> guessers;
  std::atomic<int> admitted{0};
  for (int t = 0; t < 3; ++t)
    guessers.emplace_back([&, t] {
      for (const std::string& guess : {std::string("open-sesam"), "guess" + std::to_string(t), std::string()}) {
        auto r = WebClient(rig.port()).request("POST", "/login", {}, "password=" + guess);
        if (!r || r->status != 303 || (r->header("Location") != "/?wrong" && r->header("Location") != "/?wait") ||
            !r->header("Set-Cookie").empty())
          ++admitted;
      }
    });
  for (std::thread& t : guessers) t.join();
  EXPECT_EQ(admitted, 0);
  EXPECT_TRUE(log.contains("wrong pass word", plat::LogLevel::Info));
  auto big = WebClient(rig.port()).request("POST", "/login", {}, "password=" + std::string(4000, 'x'));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_FALSE(login().empty());
}

// A dozen wrong logins at once: each answered at once, only the first one
// checked (the others come within its second and are told to wait), no server
// thread held for the cost; the owner's page is served meanwhile, and the
// owner logs in one second later.
TEST_F(WebPanel, ParallelWrongLoginsHoldNoServerThread) {
  constexpr int kGuessers = 12;
  std::vector<std::string> answers(kGuessers);
  std::vector<std::thread> guessers;
  for (int t = 0; t < kGuessers; ++t)
    guessers.emplace_back([&, t] {
      auto r = WebClient(rig.port()).request("POST", "/login", {}, "password=guess" + std::to_string(t));
      answers[t] = r && r->header("Set-Cookie").empty() ? r->header("Location") : "admitted or no answer";
    });
  auto page = WebClient(rig.port()).request("GET", "/");
  for (std::thread& t : guessers) t.join();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  for (const std::string& a : answers) EXPECT_TRUE(a == "/?wrong" || a == "/?wait") << a;
  EXPECT_GE(std::count(answers.begin(), answers.end(), "/?wait"), 1) << "every guess was checked";

  // Right after a wrong guess even the right pass word is not checked; a second later it is.
  const uint64_t wrongAt = plat::nowMs();
  auto wrong = WebClient(rig.port()).request("POST", "/login", {}, "password=guess");
  auto early = WebClient(rig.port()).request("POST", "/login", {}, std::string("password=") + kRigPassword);
  ASSERT_TRUE(wrong && early);
  if (plat::nowMs() - wrongAt < GuessSpacing::kSpacingMs / 2) {
    EXPECT_EQ(early->header("Location"), "/?wait");
    EXPECT_EQ(early->header("Set-Cookie"), "");
  }
  plat::sleepMs(GuessSpacing::kSpacingMs);
  auto right = WebClient(rig.port()).request("POST", "/login", {}, std::string("password=") + kRigPassword);
  ASSERT_TRUE(right);
  EXPECT_NE(right->header("Set-Cookie"), "");
}

TEST_F(WebPanel, ViewerGetsTheScreenOnlyWhenItChangesAndTheValues) {
  Viewer v(rig.port(), login());
  ASSERT_TRUE(v.open);
  auto first = v.next(2);
  ASSERT_TRUE(first);
  EXPECT_TRUE(isJpeg(first->payload));
  auto values = v.next(1);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->payload.rfind("{\"fwd\":", 0), 0u) << values->payload;

  // A static screen sends nothing more.
  EXPECT_FALSE(v.next(2, 600));
  rig.paint(0x80);
  auto changed = v.next(2);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->payload, first->payload);

  rig.works().pwrFwd = 87.0f;
  bool seen = false;
  for (int i = 0; i < 10 && !seen; ++i)
    if (auto f = v.next(1)) seen = f->payload.find("\"fwd\":87,") != std::string::npos;
  EXPECT_TRUE(seen);
  EXPECT_TRUE(v.client.sendText("ping"));
  rig.paint(0x10);
  EXPECT_TRUE(v.next(2));
}

// Each image is made in buffers kept from image to image: screen-sized blocks
// freed after every image stay with the allocator, and the station's resident
// size climbed in steps while viewers watched.
TEST_F(WebPanel, ImagesAreMadeWithoutNewScreenSizedBuffers) {
  if (!kCountsAllocations) GTEST_SKIP() << "the sanitizer owns operator new";
  Viewer v(rig.port(), login());
  ASSERT_TRUE(v.open);
  ASSERT_TRUE(v.next(2));
  const size_t before = screenSizedAllocations;
  for (uint8_t shade : {0x20, 0x40, 0x60, 0x80, 0xA0}) {
    rig.paint(shade);
    auto image = v.next(2);
    ASSERT_TRUE(image);
    EXPECT_LT(image->payload.size(), kScreenBytes / 4);
  }
  EXPECT_EQ(screenSizedAllocations - before, 0u);
}

TEST_F(WebPanel, PressesReachThePushButtonLinesOneAtATime) {
  const std::string cookie = login();
  Viewer a(rig.port(), cookie), b(rig.port(), cookie);
  ASSERT_TRUE(a.open && b.open);
  a.client.sendText("down 3");
  EXPECT_TRUE(waitUntil([] { return remoteHeldButtons == 0x04u; }));
  b.client.sendText("down 5");  // another browser holds one: refused
  a.client.sendText("down 1");  // the same browser, another button: refused
  plat::sleepMs(200);
  EXPECT_EQ(remoteHeldButtons, 0x04u);
  b.client.sendText("up 3");  // not b's button
  plat::sleepMs(200);
  EXPECT_EQ(remoteHeldButtons, 0x04u);
  a.client.sendText("up 3");
  EXPECT_TRUE(waitUntil([] { return remoteHeldButtons == 0u; }));

  // Not understood: ignored, the connection stays.
  for (const char* junk : {"down 7", "down 0", "press 1", "up", "down 12", ""}) a.client.sendText(junk);
  b.client.sendText("down 6");
  EXPECT_TRUE(waitUntil([] { return remoteHeldButtons == 0x20u; }));
  b.client.sendText("up 6");
  EXPECT_TRUE(waitUntil([] { return remoteHeldButtons == 0u; }));
  EXPECT_FALSE(a.client.closed());
}

TEST_F(WebPanel, AHeldButtonIsLetGoWhenItsBrowserGoesQuietOrLeaves) {
  const std::string cookie = login();
  {
    Viewer v(rig.port(), cookie);
    ASSERT_TRUE(v.open);
    v.client.sendText("down 2");  // and never confirmed
    EXPECT_TRUE(waitUntil([] { return remoteHeldButtons == 0x02u; }));
    EXPECT_TRUE(waitUntil([] { return remoteHeldButtons == 0u; }));
    EXPECT_TRUE(log.contains("button 2 let go", plat::LogLevel::Err));
    v.client.sendText("down 4");
    EXPECT_TRUE(waitUntil([] { return remoteHeldButtons == 0x08u; }));
  }  // the browser closes while holding it
  EXPECT_TRUE(waitUntil([] { return remoteHeldButtons == 0u; }));
}

TEST_F(WebPanel, KeyEventsOverTheCapAreDroppedButAReleaseNeverIs) {
  Viewer v(rig.port(), login());
  ASSERT_TRUE(v.open);
  for (int i = 0; i < 200; ++i) v.client.sendText("down 4");
  EXPECT_TRUE(waitUntil([this] { return log.contains("key events a second", plat::LogLevel::Err); }));
  EXPECT_EQ(remoteHeldButtons, 0x08u);
  v.client.sendText("up 4");
  EXPECT_TRUE(waitUntil([] { return remoteHeldButtons == 0u; }));
}

TEST_F(WebPanel, AtMostFourViewers) {
  const std::string cookie = login();
  std::vector<std::unique_ptr<Viewer>> viewers;
  for (int i = 0; i < WebPanelServer::kMaxViewers; ++i) {
    viewers.push_back(std::make_unique<Viewer>(rig.port(), cookie));
    EXPECT_TRUE(viewers.back()->open) << i;
  }
  EXPECT_FALSE(Viewer(rig.port(), cookie).open);
  EXPECT_TRUE(log.contains("already 4 viewers"));
  viewers.pop_back();
  EXPECT_TRUE(waitUntil([this] { return rig.server().stats().viewers < WebPanelServer::kMaxViewers; }));
  EXPECT_TRUE(Viewer(rig.port(), cookie).open);
}

// A fresh self-signed certificate for 127.0.0.1 and its key, as one PEM text ("" when openssl failed).
std::string selfSignedPem() {
  TempDir keys;
  const std::string dir = keys.path();
  CommandResult made = runCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/key.pem -out " + dir +
                                  "/cert.pem -days 2 -subj /CN=127.0.0.1 2>&1");
  return made.status == 0 ? readFile(dir + "/cert.pem") + readFile(dir + "/key.pem") : std::string();
}

TEST(WebPanelTls, ServesOverHttpsWhenACertificateIsConfigured) {
  plat::LogCapture log;
  const std::string pem = selfSignedPem();
  ASSERT_FALSE(pem.empty());
  WebPanelRig rig({}, pem);
  ASSERT_TRUE(rig.started());
  EXPECT_TRUE(log.contains("Browser panel on https://127.0.0.1:"));
  const std::string client = "timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(rig.port()) +
                             " -quiet 2>/dev/null";
  CommandResult page = runCommand("printf 'GET / HTTP/1.0\\r\\n\\r\\n' | " + client);
  EXPECT_NE(page.output.find("HTTP/1.1 200"), std::string::npos) << page.output;
  EXPECT_NE(page.output.find("name=\"password\""), std::string::npos);
  CommandResult login = runCommand("printf 'POST /login HTTP/1.0\\r\\nContent-Length: 20\\r\\n\\r\\npassword=open-sesame' | " +
                                   client);
  EXPECT_NE(login.output.find("Set-Cookie: varno_session="), std::string::npos) << login.output;
  EXPECT_NE(login.output.find("; Secure"), std::string::npos);
  // Plain HTTP and garbage on the same port get no page, and the front keeps serving.
  for (const char* junk : {"GET / HTTP/1.0\r\n\r\n", "\x16\x03\x01\xff\xff garbage"}) {
    WebClient plain(rig.port());
    plain.sendAll(junk);
    EXPECT_TRUE(plain.closedWithin(15000));
  }
  page = runCommand("printf 'GET / HTTP/1.0\\r\\n\\r\\n' | " + client);
  EXPECT_NE(page.output.find("HTTP/1.1 200"), std::string::npos) << page.output;
}

// Clients that connect and never speak (or stop halfway through their
// handshake) hold no slot for long, and while they hold all of them a new
// client still gets its page.
TEST(WebPanelTls, SilentClientsDoNotLockOutANewOne) {
  plat::LogCapture log;
  const std::string pem = selfSignedPem();
  ASSERT_FALSE(pem.empty());
  WebPanelRig rig({}, pem);
  ASSERT_TRUE(rig.started());
  std::vector<std::unique_ptr<WebClient>> silent;
  for (int i = 0; i < TlsFront::kMaxRelays; ++i) {
    silent.push_back(std::make_unique<WebClient>(rig.port()));
    if (i % 2) silent.back()->sendAll(std::string("\x16\x03\x01\x02\x00", 5));  // a ClientHello that never comes whole
  }
  // The relays have taken them all.
  plat::sleepMs(300);
  const std::string client = "timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(rig.port()) +
                             " -quiet 2>/dev/null";
  CommandResult page = runCommand("printf 'GET / HTTP/1.0\\r\\n\\r\\n' | " + client);
  EXPECT_NE(page.output.find("HTTP/1.1 200"), std::string::npos) << page.output;
  // A handshake ends at its deadline however its client trickles: here a
  // ClientHello's record header, then its body a byte at a time.
  WebClient trickle(rig.port());
  trickle.sendAll(std::string("\x16\x03\x01\x02\x00", 5));
  for (int i = 0; i < 5; ++i) {
    trickle.sendAll(std::string(1, '\x01'));
    plat::sleepMs(static_cast<unsigned>(TlsFront::kHandshakeMs / 4));
  }
  EXPECT_TRUE(trickle.closedWithin(static_cast<int>(TlsFront::kHandshakeMs)));
}

TEST(WebPanelTls, AnUnusableCertificateStartsNothing) {
  plat::LogCapture log;
  WebPanelRig rig({}, "-----BEGIN CERTIFICATE-----\n");
  EXPECT_FALSE(rig.started());
  EXPECT_TRUE(log.contains("not usable", plat::LogLevel::Err));
}

}  // namespace
}  // namespace varno::test
