#pragma once
// HTTPS for the browser panel: TLS (OpenSSL) on the public port, each
// connection relayed in plain text to the panel's own server, which then
// listens on loopback only. Debian's civetweb cannot do TLS itself with
// OpenSSL 3: it calls SSL_get_peer_certificate on every TLS connection, a
// function OpenSSL 3 no longer has, and the process would crash.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "station/workers.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace varno {

class TlsFront {
 public:
  // Connections relayed at once (the panel itself serves four viewers and a
  // few pages). A newcomer finding them all taken ends the oldest handshake
  // still going on, else it is closed at once.
  static constexpr int kMaxRelays = 16;
  // The whole TLS handshake of a connection must be over within this.
  static constexpr uint64_t kHandshakeMs = 5000;

  // certificateFile: a PEM file on this machine with the certificate and its key.
  TlsFront(std::string address, int port, std::string certificateFile, int backendPort);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  // Loads the certificate and starts listening; false (logged) when it cannot.
  bool start();
  int port() const { return port_; }
  // Stops listening and ends every relay.
  void stop();

 private:
  void acceptLoop();
  void relay(int client);
  // True when the handshake of `client` (a non-blocking socket) is over in time.
  bool handshake(SSL* ssl, int client);
  // Ends the oldest handshake going on; false when there is none.
  bool endOldestHandshake();

  std::string address_;
  int port_;
  std::string certificateFile_;
  int backendPort_;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  WorkerSlot relays_{"TlsRelay", WorkerSlot::Holds::Pool};
  std::mutex handshakesMutex_;
  std::map<int, uint64_t> handshakes_;  // client socket -> when its handshake began
};

}  // namespace varno
