#include "web/panel_server.h"

#include <civetweb.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "station/works.h"
#include "ui/buttons.h"
#include "ui/fb.h"
#include "ui/input.h"
#include "ui/screen_watch.h"
#include "web/password.h"
#include "web/tls_front.h"
#include "web/values.h"

namespace varno {

namespace {

using plat::logErr;
using plat::logInfo;

constexpr int kJpegQuality = 80;
constexpr uint64_t kMinImageMs = 100;  // at most ten images a second
constexpr uint64_t kValuesMs = 100;    // values looked at ten times a second, sent when changed
constexpr size_t kMaxLoginBody = 512;
constexpr size_t kMaxSessions = 16;
constexpr uint64_t kSessionMs = 12ull * 3600 * 1000;
constexpr const char* kCookie = "varno_session";
// Key events: every "down" (a press or the page's confirmation of a held
// button, four a second) takes one from a bucket of kKeyBurst refilled at
// kKeysPerSecond; one that finds the bucket empty is dropped. A release is
// never dropped: it can only end a press.
constexpr double kKeysPerSecond = 20;
constexpr double kKeyBurst = 20;
// A press shorter than the push-button worker's debounce would never reach
// key dispatch, and a release needs the same time to be taken.
constexpr uint64_t kMinPressMs = 100;
constexpr uint64_t kMinReleaseMs = 80;
// The page repeats "down N" every 250 ms while a button is held; a button not
// confirmed for this long is let go.
constexpr uint64_t kHoldConfirmMs = 1000;
constexpr size_t kMaxClientMessage = 32;
constexpr uint64_t kLogEveryMs = 1000;  // at most one line a second per kind of hostile traffic

// A log line at most once every kLogEveryMs per call site.
class LogLimiter {
 public:
  bool allow() {
    uint64_t now = plat::nowMs(), last = last_.load();
    return (last == 0 || now - last >= kLogEveryMs) && last_.compare_exchange_strong(last, now);
  }

 private:
  std::atomic<uint64_t> last_{0};
};

std::string hexToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string out;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

std::string readWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The screen's 32-bit pixels are blue, green, red, 0 in memory; a browser
// decodes the JPEG's components as red, green, blue.
void screenAsRgbx(const FbInfo& fb, const std::vector<uint8_t>& pixels, std::vector<uint8_t>& rgb) {
  rgb.assign(pixels.begin(), pixels.end());
  if (fb.pixelSize == 4)
    for (size_t i = 0; i + 3 < rgb.size(); i += 4) std::swap(rgb[i], rgb[i + 2]);
}

struct Asset {
  const char* uri;
  const char* file;
  const char* type;
};
// The login page carries its own style: it is all that is served without a session.
constexpr Asset kLoginPage = {"/", "login.html", "text/html; charset=utf-8"};
constexpr Asset kPanelAssets[] = {
    {"/", "panel.html", "text/html; charset=utf-8"},
    {"/panel.css", "panel.css", "text/css; charset=utf-8"},
    {"/panel.js", "panel.js", "text/javascript; charset=utf-8"},
};

}  // namespace

// One browser with the panel open. The connection's own thread reads its
// messages; a writer thread sends to it, so that a slow browser holds up
// only itself. It keeps only the newest image and values: memory stays
// bounded whatever the browser does.
struct Viewer {
  mg_connection* conn = nullptr;
  std::mutex m;
  std::condition_variable cv;
  std::shared_ptr<const std::string> image;  // newest image not yet sent
  std::string values;
  bool valuesPending = false;
  bool stopping = false;
  std::atomic<bool> failed{false};
  bool fresh = true;  // wants the newest image and values at once (under viewersMutex)
  std::thread writer;
  // Key events, on the connection's thread.
  double keyTokens = kKeyBurst;
  uint64_t keyRefillMs = 0;
};

struct WebPanelServer::Impl {
  Impl(Works& w, WebPanelConfig c, std::string dir) : works(w), config(std::move(c)), assetDir(std::move(dir)) {}

  Works& works;
  WebPanelConfig config;
  std::string assetDir;
  mg_context* ctx = nullptr;
  std::unique_ptr<TlsFront> tls;
  int port = 0;
  std::map<std::string, std::pair<std::string, const char*>> panelFiles;  // uri -> content, type
  std::string loginPage;

  GuessSpacing guesses;
  std::mutex sessionsMutex;
  struct Session {
    std::string token;
    uint64_t expiresMs;
  };
  std::vector<Session> sessions;

  mutable std::mutex viewersMutex;
  std::vector<Viewer*> viewers;
  std::atomic<uint64_t> bytesSent{0};
  std::atomic<uint64_t> images{0};

  // Feeder state (feeder thread only).
  ScreenWatch watch;
  uint64_t lastImageMs = 0;
  uint64_t lastValuesMs = 0;
  std::string lastValues;
  std::shared_ptr<const std::string> lastImage;
  // The screen in the browser's colour order and its JPEG, reused from image
  // to image: screen-sized blocks freed after every image stay with the
  // allocator, and the station's resident size would climb with them.
  std::vector<uint8_t> rgb, jpeg;

  // The one button a browser holds.
  std::mutex keysMutex;
  int heldButton = 0;
  const Viewer* holder = nullptr;
  uint64_t pressedMs = 0, confirmedMs = 0, releasedMs = 0;

  LogLimiter wrongPassLog, earlyGuessLog, keyCapLog, badMessageLog, refusedLog, civetLog;

  bool loadAssets();
  bool sessionValid(const mg_connection* conn);
  std::string newSession();
  int handleRequest(mg_connection* conn);
  int handleLogin(mg_connection* conn);
  int reply(mg_connection* conn, int status, const char* type, std::string_view body, const char* extra = "");
  int redirect(mg_connection* conn, const char* location, const std::string& cookie = {});
  int wsConnect(const mg_connection* conn);
  void wsReady(mg_connection* conn);
  int wsData(mg_connection* conn, int flags, const char* data, size_t len);
  void wsClose(const mg_connection* conn);
  void writerLoop(Viewer* v);
  void keyMessage(Viewer* v, std::string_view text);
  void press(Viewer* v, int button);
  void release(const Viewer* v, int button);
  void letGo(uint64_t now);  // caller holds keysMutex
  // To the viewers that have just come (fresh) or to the others.
  void post(const std::shared_ptr<const std::string>& image, const std::string* values, bool fresh);
};

namespace {

WebPanelServer::Impl* implOf(const mg_connection* conn) {
  return static_cast<WebPanelServer::Impl*>(mg_get_user_context_data(conn));
}

int onRequest(mg_connection* conn, void*) { return implOf(conn)->handleRequest(conn); }
int onWsConnect(const mg_connection* conn, void*) { return implOf(conn)->wsConnect(conn); }
void onWsReady(mg_connection* conn, void*) { implOf(conn)->wsReady(conn); }
int onWsData(mg_connection* conn, int flags, char* data, size_t len, void*) {
  return implOf(conn)->wsData(conn, flags, data, len);
}
void onWsClose(const mg_connection* conn, void*) { implOf(conn)->wsClose(conn); }

}  // namespace

bool WebPanelServer::Impl::loadAssets() {
  loginPage = readWhole(assetDir + "/" + kLoginPage.file);
  if (loginPage.empty()) {
    logErr("browser panel: no page %s/%s", assetDir.c_str(), kLoginPage.file);
    return false;
  }
  for (const Asset& a : kPanelAssets) {
    std::string content = readWhole(assetDir + "/" + a.file);
    if (content.empty()) {
      logErr("browser panel: no page %s/%s", assetDir.c_str(), a.file);
      return false;
    }
    panelFiles[a.uri] = {std::move(content), a.type};
  }
  return true;
}

bool WebPanelServer::Impl::sessionValid(const mg_connection* conn) {
  const char* cookies = mg_get_header(conn, "Cookie");
  if (!cookies) return false;
  char token[65] = {};
  if (mg_get_cookie(cookies, kCookie, token, sizeof token) != 32) return false;
  uint64_t now = plat::nowMs();
  std::lock_guard<std::mutex> lock(sessionsMutex);
  bool valid = false;
  for (const Session& s : sessions)
    if (s.expiresMs > now && s.token.size() == 32 && CRYPTO_memcmp(s.token.data(), token, 32) == 0) valid = true;
  return valid;
}

std::string WebPanelServer::Impl::newSession() {
  std::string token = hexToken();
  if (token.empty()) return {};
  uint64_t now = plat::nowMs();
  std::lock_guard<std::mutex> lock(sessionsMutex);
  std::erase_if(sessions, [now](const Session& s) { return s.expiresMs <= now; });
  if (sessions.size() >= kMaxSessions)
    sessions.erase(std::min_element(sessions.begin(), sessions.end(),
                                    [](const Session& a, const Session& b) { return a.expiresMs < b.expiresMs; }));
  sessions.push_back({token, now + kSessionMs});
  return token;
}

int WebPanelServer::Impl::reply(mg_connection* conn, int status, const char* type, std::string_view body,
                                const char* extra) {
  mg_printf(conn,
            "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n"
            "Content-Security-Policy: default-src 'self'; img-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline'\r\n%sConnection: close\r\n\r\n",
            status, mg_get_response_code_text(conn, status), type, body.size(), extra);
  mg_write(conn, body.data(), body.size());
  return status;
}

int WebPanelServer::Impl::redirect(mg_connection* conn, const char* location, const std::string& cookie) {
  std::string extra = std::string("Location: ") + location + "\r\n";
  if (!cookie.empty()) {
    extra += std::string("Set-Cookie: ") + kCookie + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict" +
             (config.certificate.empty() ? "" : "; Secure") + "\r\n";
  }
  return reply(conn, 303, "text/plain", "", extra.c_str());
}

int WebPanelServer::Impl::handleLogin(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  if (ri->content_length < 0 || ri->content_length > static_cast<long long>(kMaxLoginBody))
    return reply(conn, 413, "text/plain", "too long\n");
  char body[kMaxLoginBody + 1] = {};
  size_t have = 0;
  while (have < static_cast<size_t>(ri->content_length)) {
    int n = mg_read(conn, body + have, static_cast<size_t>(ri->content_length) - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  char password[kWebPassMaxLength + 2] = {};
  int got = mg_get_var(body, have, "password", password, sizeof password);
  const bool checked = guesses.take(ri->remote_addr, plat::nowMs());
  bool right = false;
  if (checked) {
    auto stored = readWebPassword();  // read each time: a new pass word takes effect at once
    right = got > 0 && stored && verifyWebPassword(*stored, std::string_view(password, static_cast<size_t>(got)));
  }
  OPENSSL_cleanse(password, sizeof password);
  OPENSSL_cleanse(body, sizeof body);
  if (!checked) {
    if (earlyGuessLog.allow()) logInfo("browser panel: %s guesses again too soon, turned away", ri->remote_addr);
    return redirect(conn, "/?wait");
  }
  if (!right) {
    if (wrongPassLog.allow()) logInfo("browser panel: wrong pass word from %s", ri->remote_addr);
    return redirect(conn, "/?wrong");
  }
  guesses.forget(ri->remote_addr);
  std::string token = newSession();
  if (token.empty()) return reply(conn, 500, "text/plain", "no session\n");
  logInfo("browser panel: %s logged in", ri->remote_addr);
  return redirect(conn, "/", token);
}

int WebPanelServer::Impl::handleRequest(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  std::string_view method = ri->request_method ? ri->request_method : "";
  std::string_view uri = ri->local_uri ? ri->local_uri : "";
  if (method == "POST" && uri == "/login") return handleLogin(conn);
  if (method != "GET" && method != "HEAD") return reply(conn, 405, "text/plain", "not allowed\n");
  if (!sessionValid(conn)) {
    if (uri == kLoginPage.uri) return reply(conn, 200, kLoginPage.type, loginPage);
    if (refusedLog.allow()) logInfo("browser panel: %s without a session refused", ri->remote_addr);
    return redirect(conn, "/");
  }
  auto it = panelFiles.find(std::string(uri));
  if (it == panelFiles.end()) return reply(conn, 404, "text/plain", "not found\n");
  return reply(conn, 200, it->second.second, it->second.first);
}

int WebPanelServer::Impl::wsConnect(const mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  if (!sessionValid(conn)) {
    if (refusedLog.allow()) logInfo("browser panel: %s without a session refused", ri->remote_addr);
    return 1;
  }
  // A page of another site may not open the panel with this browser's cookie.
  const char* origin = mg_get_header(conn, "Origin");
  const char* host = mg_get_header(conn, "Host");
  if (origin && (!host || !std::string_view(origin).ends_with(std::string("//") + host))) {
    if (refusedLog.allow()) logInfo("browser panel: WebSocket from origin %s refused", origin);
    return 1;
  }
  auto* v = new Viewer;
  {
    std::lock_guard<std::mutex> lock(viewersMutex);
    if (viewers.size() >= static_cast<size_t>(kMaxViewers)) {
      delete v;
      if (refusedLog.allow()) logInfo("browser panel: already %d viewers, %s refused", kMaxViewers, ri->remote_addr);
      return 1;
    }
    viewers.push_back(v);
  }
  mg_set_user_connection_data(conn, v);
  logInfo("browser panel: viewer %s connected", ri->remote_addr);
  return 0;
}

void WebPanelServer::Impl::wsReady(mg_connection* conn) {
  auto* v = static_cast<Viewer*>(mg_get_user_connection_data(conn));
  if (!v) return;
  v->conn = conn;
  v->keyRefillMs = plat::nowMs();
  std::lock_guard<std::mutex> lock(v->m);
  v->writer = std::thread([this, v] { writerLoop(v); });
}

void WebPanelServer::Impl::writerLoop(Viewer* v) {
  while (true) {
    std::shared_ptr<const std::string> image;
    std::string values;
    {
      std::unique_lock<std::mutex> lock(v->m);
      v->cv.wait(lock, [v] { return v->stopping || v->image || v->valuesPending; });
      if (v->stopping) return;
      image.swap(v->image);
      if (v->valuesPending) values.swap(v->values);
      v->valuesPending = false;
    }
    if (image) {
      if (mg_websocket_write(v->conn, MG_WEBSOCKET_OPCODE_BINARY, image->data(), image->size()) <= 0) break;
      bytesSent += image->size();
    }
    if (!values.empty()) {
      if (mg_websocket_write(v->conn, MG_WEBSOCKET_OPCODE_TEXT, values.data(), values.size()) <= 0) break;
      bytesSent += values.size();
    }
  }
  // The browser stopped taking what is sent: its next message closes it, or
  // the read timeout does when it sends nothing either.
  v->failed = true;
}

int WebPanelServer::Impl::wsData(mg_connection* conn, int flags, const char* data, size_t len) {
  auto* v = static_cast<Viewer*>(mg_get_user_connection_data(conn));
  if (!v || v->failed) return 0;
  const int opcode = flags & 0x0F;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG) return 1;
  // The page sends only short, whole text messages: anything else is not a panel.
  if (opcode != MG_WEBSOCKET_OPCODE_TEXT || !(flags & 0x80) || len > kMaxClientMessage) {
    if (badMessageLog.allow())
      logErr("browser panel: message of %zu bytes, opcode %d%s: connection closed", len, opcode,
             (flags & 0x80) ? "" : ", fragment");
    return 0;
  }
  keyMessage(v, std::string_view(data, len));
  return 1;
}

void WebPanelServer::Impl::keyMessage(Viewer* v, std::string_view text) {
  if (text == "ping") return;
  int button = 0;
  bool down = text.starts_with("down "), up = text.starts_with("up ");
  std::string_view arg = text.substr(down ? 5 : up ? 3 : 0);
  if ((down || up) && arg.size() == 1 && arg[0] >= '1' && arg[0] <= '0' + kPushButtons) button = arg[0] - '0';
  if (!button) {
    if (badMessageLog.allow())
      logErr("browser panel: message not understood: %.*s", static_cast<int>(std::min<size_t>(text.size(), 32)),
             text.data());
    return;
  }
  if (down) press(v, button);
  else release(v, button);
}

void WebPanelServer::Impl::press(Viewer* v, int button) {
  std::lock_guard<std::mutex> lock(keysMutex);
  uint64_t now = plat::nowMs();
  v->keyTokens = std::min(kKeyBurst, v->keyTokens + static_cast<double>(now - v->keyRefillMs) * kKeysPerSecond / 1000);
  v->keyRefillMs = now;
  if (v->keyTokens < 1) {
    if (keyCapLog.allow()) logErr("browser panel: more than %.0f key events a second, dropped", kKeysPerSecond);
    return;
  }
  v->keyTokens -= 1;
  if (heldButton == button && holder == v) {
    confirmedMs = now;  // the page confirms the button it holds
    return;
  }
  if (heldButton) return;  // one button at a time, whoever holds it
  if (releasedMs && now < releasedMs + kMinReleaseMs) plat::sleepMs(static_cast<unsigned>(releasedMs + kMinReleaseMs - now));
  heldButton = button;
  holder = v;
  pressedMs = confirmedMs = plat::nowMs();
  remoteHeldButtons |= 1u << (button - 1);
  wakePushButtons();
}

void WebPanelServer::Impl::release(const Viewer* v, int button) {
  std::lock_guard<std::mutex> lock(keysMutex);
  if (heldButton != button || holder != v) return;
  uint64_t now = plat::nowMs();
  if (now < pressedMs + kMinPressMs) plat::sleepMs(static_cast<unsigned>(pressedMs + kMinPressMs - now));
  letGo(plat::nowMs());
}

void WebPanelServer::Impl::letGo(uint64_t now) {
  if (!heldButton) return;
  remoteHeldButtons &= ~(1u << (heldButton - 1));
  heldButton = 0;
  holder = nullptr;
  releasedMs = now;
}

void WebPanelServer::Impl::wsClose(const mg_connection* conn) {
  auto* v = static_cast<Viewer*>(mg_get_user_connection_data(conn));
  if (!v) return;
  {
    std::lock_guard<std::mutex> lock(viewersMutex);
    std::erase(viewers, v);
  }
  {
    std::lock_guard<std::mutex> lock(keysMutex);
    if (holder == v) letGo(plat::nowMs());
  }
  {
    std::lock_guard<std::mutex> lock(v->m);
    v->stopping = true;
  }
  v->cv.notify_all();
  if (v->writer.joinable()) v->writer.join();
  const mg_request_info* ri = mg_get_request_info(conn);
  logInfo("browser panel: viewer %s left", ri ? ri->remote_addr : "?");
  delete v;
}

void WebPanelServer::Impl::post(const std::shared_ptr<const std::string>& image, const std::string* values,
                                bool fresh) {
  std::lock_guard<std::mutex> lock(viewersMutex);
  for (Viewer* v : viewers) {
    if (v->fresh != fresh) continue;
    v->fresh = false;
    {
      std::lock_guard<std::mutex> vlock(v->m);
      if (image) v->image = image;
      if (values) {
        v->values = *values;
        v->valuesPending = true;
      }
    }
    v->cv.notify_one();
  }
}

WebPanelServer::WebPanelServer(Works& works, WebPanelConfig config, std::string assetDir)
    : impl_(std::make_unique<Impl>(works, std::move(config), std::move(assetDir))) {}

WebPanelServer::~WebPanelServer() { stop(); }

bool WebPanelServer::start() {
  Impl& s = *impl_;
  if (!s.loadAssets()) return false;
  // With HTTPS the TLS front takes the public port and the server listens on loopback behind it.
  const bool tls = !s.config.certificate.empty();
  const std::string ports = tls ? std::string("127.0.0.1:0") : s.config.address + ":" + std::to_string(s.config.port);
  // Threads: the viewers, plus room for pages and logins while they watch.
  const std::string threads = std::to_string(kMaxViewers + 8);
  const char* options[] = {"listening_ports", ports.c_str(), "num_threads", threads.c_str(),
                           "request_timeout_ms", "5000", "websocket_timeout_ms", "10000",
                           "max_request_size", "8192", "enable_keep_alive", "no", nullptr};
  mg_init_library(0);
  mg_callbacks callbacks{};
  callbacks.log_message = [](const mg_connection* conn, const char* message) {
    Impl* impl = conn ? implOf(conn) : nullptr;
    if (!impl || impl->civetLog.allow()) logErr("browser panel: %s", message);
    return 1;
  };
  char errorText[256] = {};
  mg_error_data error{nullptr, errorText, sizeof errorText};
  mg_init_data init{&callbacks, &s, options};
  s.ctx = mg_start2(&init, &error);
  if (!s.ctx) {
    logErr("browser panel: can't listen on %s: %s", ports.c_str(), errorText);
    mg_exit_library();
    return false;
  }
  mg_set_request_handler(s.ctx, "/", onRequest, nullptr);
  mg_set_websocket_handler(s.ctx, "/ws", onWsConnect, onWsReady, onWsData, onWsClose, nullptr);
  mg_server_port bound[2]{};
  if (mg_get_server_ports(s.ctx, 2, bound) > 0) s.port = bound[0].port;
  if (tls) {
    s.tls = std::make_unique<TlsFront>(s.config.address, s.config.port, plat::hostPath(s.config.certificate), s.port);
    if (!s.tls->start()) {
      s.tls.reset();
      stop();
      return false;
    }
    s.port = s.tls->port();
  }
  logInfo("Browser panel on %s://%s:%d/", tls ? "https" : "http", s.config.address.c_str(), s.port);
  return true;
}

int WebPanelServer::port() const { return impl_->port; }

void WebPanelServer::feed() {
  Impl& s = *impl_;
  const uint64_t now = plat::nowMs();
  {
    std::unique_lock<std::mutex> lock(s.keysMutex, std::try_to_lock);
    if (lock.owns_lock() && s.heldButton && now - s.confirmedMs > kHoldConfirmMs) {
      logErr("browser panel: button %d let go, its browser stopped confirming it", s.heldButton);
      s.letGo(now);
    }
  }
  {
    std::lock_guard<std::mutex> lock(s.viewersMutex);
    if (s.viewers.empty()) {
      // Nobody watches: nothing encoded; the next viewer gets the screen at once.
      s.watch.forget();
      s.lastImage.reset();
      s.lastValues.clear();
      return;
    }
  }
  if (!s.works.fb) return;
  if (now - s.lastImageMs >= kMinImageMs && s.watch.takeChanged(s.works)) {
    const FbInfo& fb = *s.works.fb;
    screenAsRgbx(fb, s.watch.pixels(), s.rgb);
    s.jpeg.resize(fb.memSize);
    int size = static_cast<int>(s.jpeg.size());
    if (compressScreen(fb, s.rgb.data(), kJpegQuality, s.jpeg.data(), size) && size > 0) {
      // The image the viewers' queues hold has the JPEG's own size.
      s.lastImage = std::make_shared<const std::string>(reinterpret_cast<const char*>(s.jpeg.data()),
                                                        static_cast<size_t>(size));
      s.lastImageMs = now;
      ++s.images;
      s.post(s.lastImage, nullptr, false);
    } else {
      s.watch.forget();
    }
  }
  if (now - s.lastValuesMs >= kValuesMs) {
    s.lastValuesMs = now;
    std::string values = panelValuesJson(s.works);
    if (values != s.lastValues) {
      s.lastValues = values;
      s.post(nullptr, &s.lastValues, false);
    }
  }
  // Viewers that have just come get the newest of both at once.
  s.post(s.lastImage, s.lastValues.empty() ? nullptr : &s.lastValues, true);
}

void WebPanelServer::stop() {
  Impl& s = *impl_;
  s.tls.reset();  // its relays end first: they are connections of the server below
  if (!s.ctx) return;
  mg_stop(s.ctx);  // closes every connection; their close handlers end the writers
  s.ctx = nullptr;
  mg_exit_library();
  std::lock_guard<std::mutex> lock(s.keysMutex);
  s.letGo(plat::nowMs());
}

WebPanelStats WebPanelServer::stats() const {
  const Impl& s = *impl_;
  WebPanelStats st;
  st.images = s.images;
  st.bytesSent = s.bytesSent;
  std::lock_guard<std::mutex> lock(s.viewersMutex);
  st.viewers = static_cast<int>(s.viewers.size());
  return st;
}

void WebPanel(Works& works) {
  auto config = readWebConfig();
  if (!config) return;  // off unless configured
  if (!readWebPassword()) {
    logErr("browser panel not started: no pass word (set one with varno-webpass)");
    return;
  }
  WebPanelServer server(works, *config, plat::hostPath(kWebAssetDir));
  if (!server.start()) return;
  while (works.running) {
    server.feed();
    plat::sleepMs(WebPanelServer::kFeedMs);
  }
  server.stop();
}

}  // namespace varno
