#pragma once
// The browser panel's server in this process, for tests and the benchmark: a
// station record with an 800x480 screen in memory, a settings root holding
// the pass word, and the feeder turning every kFeedMs as the worker does.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/paths.h"
#include "tests/support/remote_station.h"
#include "tests/support/test_support.h"
#include "ui/display_lock.h"
#include "web/panel_server.h"
#include "web/password.h"

namespace varno::test {

constexpr const char* kRigPassword = "open-sesame";

class WebPanelRig {
 public:
  // certificatePem, when given: HTTPS with it as /opt/set/web.pem.
  explicit WebPanelRig(WebPanelConfig config = {}, const std::string& certificatePem = {}) {
    plat::setRoot(root_.path());
    std::filesystem::create_directories(root_.path() + "/opt/set");
    writeFile(root_.path() + kWebPassFile, webPassFileText(*hashWebPassword(kRigPassword, 1000)));
    if (!certificatePem.empty()) {
      config.certificate = "/opt/set/web.pem";
      writeFile(root_.path() + config.certificate, certificatePem);
    }
    server_ = std::make_unique<WebPanelServer>(station_.works, config, VARNO_SOURCE_DIR "/assets/web");
    started_ = server_->start();
    feeder_ = std::thread([this] {
      while (!stop_) {
        server_->feed();
        plat::sleepMs(WebPanelServer::kFeedMs);
      }
    });
  }
  ~WebPanelRig() {
    stop_ = true;
    feeder_.join();
    server_->stop();
    plat::setRoot("");
  }
  WebPanelRig(const WebPanelRig&) = delete;
  WebPanelRig& operator=(const WebPanelRig&) = delete;

  bool started() const { return started_; }
  int port() const { return server_->port(); }
  WebPanelServer& server() { return *server_; }
  Works& works() { return station_.works; }

  // A visible change of the screen, as a redraw of the supervisor makes one.
  void paint(uint8_t value, uint32_t rows = 40) {
    DisplayLock lock(displayMutex);
    FbInfo& fb = station_.screen.fb;
    std::memset(fb.screen, value, size_t{fb.lineSize} * rows);
  }

 private:
  TempDir root_;
  RemoteStation station_;
  std::unique_ptr<WebPanelServer> server_;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

}  // namespace varno::test
