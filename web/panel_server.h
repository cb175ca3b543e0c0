#pragma once
// The browser panel: an HTTP and WebSocket server (civetweb) on a port of its
// own, apart from the remote pair's. After the pass word, a browser gets the
// panel page, the live screen as JPEG images (only when the screen changed,
// at most ten a second, encoded once for all viewers), the strip of live
// values as JSON when they change (looked at ten times a second), and sends
// the six buttons as "down N" / "up N", which enter key dispatch through the
// push-button worker like the front panel's own (one at a time, with the
// panel's debounce, long-press and repeat timing).
//
// Without a valid session cookie only the login page is served. A wrong pass
// word costs a second, and logins are taken one at a time, so guessing runs at
// one try a second whatever the number of connections. At most four viewers,
// a cap on key events per connection, and a held button is let go when its
// browser stops confirming it (a lost "up" never leaves a button pressed).
// With a certificate, HTTPS comes from the TLS front (web/tls_front.h).
#include <cstdint>
#include <memory>
#include <string>

#include "web/config.h"

namespace varno {

struct Works;

// Station path of the page files (installed with the pictures).
constexpr const char* kWebAssetDir = "/opt/Varno/web";

struct WebPanelStats {
  uint64_t images = 0;      // screen images encoded
  uint64_t bytesSent = 0;   // WebSocket payload bytes written to all viewers
  int viewers = 0;          // viewers connected now
};

class WebPanelServer {
 public:
  static constexpr int kMaxViewers = 4;
  static constexpr unsigned kFeedMs = 40;  // how often the feeder looks at the screen

  // assetDir: directory of the page files on this machine.
  WebPanelServer(Works& works, WebPanelConfig config, std::string assetDir);
  ~WebPanelServer();
  WebPanelServer(const WebPanelServer&) = delete;
  WebPanelServer& operator=(const WebPanelServer&) = delete;

  // Loads the page files and starts listening; false (logged) when it cannot.
  bool start();
  // The port it listens on, once started.
  int port() const;
  // One turn of the feeder, every kFeedMs: the screen image when it changed,
  // the values when they changed, the check of a held button.
  void feed();
  // Closes every connection and stops listening.
  void stop();
  WebPanelStats stats() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The worker: serves the browser panel while the station runs, when
// /opt/set/web.txt gives a port and a pass word is set.
void WebPanel(Works& works);

}  // namespace varno
