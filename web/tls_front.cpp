/*
 * Ends TLS on the public socket and copies plain bytes both ways between each client and a
 * loopback connection to backendPort_. start builds the SSL context from the one PEM file and
 * starts acceptLoop. Each accepted socket runs relay in the relays_ pool: a non-blocking handshake
 * with a deadline, then a blocking copy loop. Sockets still in handshake are listed in handshakes_
 * under handshakesMutex_, so acceptLoop can cut the oldest when every relay is taken. The polls in
 * these loops wait at most kPollMs, so they see stopping_, which stop sets before it joins the
 * threads.
 */
#include "web/tls_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/log.h"

namespace varno {

namespace {

using plat::logErr;
using plat::logInfo;

constexpr int kPollMs = 200;             // how often a waiting thread looks at the stop flag
constexpr int kSocketTimeoutS = 10;      // a read of a record or a write that stalls this long ends the relay
constexpr uint64_t kLogEveryMs = 1000;   // at most one line a second per kind of failure

// The first call (last still 0) logs. Calls within 1000 ms of the last logged one do not. When
// threads race, the compare-exchange lets only one of them log. Each g_*Log counter throttles one
// kind of message.
bool allowLog(std::atomic<uint64_t>& last) {
  uint64_t now = plat::nowMs(), was = last.load();
  return (was == 0 || now - was >= kLogEveryMs) && last.compare_exchange_strong(was, now);
}
std::atomic<uint64_t> g_handshakeLog{0}, g_capLog{0}, g_evictLog{0};

// A read or write stalled for 10 s then fails, which the copy loops take as the end of the
// connection.
void setTimeouts(int fd) {
  timeval t{kSocketTimeoutS, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// send may write only part; MSG_NOSIGNAL turns a write to a closed peer into an error instead of
// SIGPIPE.
bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool sslWriteAll(SSL* ssl, const char* data, size_t n) {
  while (n > 0) {
    int w = SSL_write(ssl, data, static_cast<int>(n));
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The backend is always reached on loopback. It gives -1 on failure, which leaves the relay with
// nothing to copy, so it closes the client.
int connectBackend(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  setTimeouts(fd);
  return fd;
}

}  // namespace

TlsFront::TlsFront(std::string address, int port, std::string certificateFile, int backendPort)
    : address_(std::move(address)),
      port_(port),
      certificateFile_(std::move(certificateFile)),
      backendPort_(backendPort) {}

TlsFront::~TlsFront() { stop(); }

// The one file supplies both the certificate chain and the key. TLS below 1.2 is refused. On any
// failure stop frees what was made.
bool TlsFront::start() {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_chain_file(ctx_, certificateFile_.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, certificateFile_.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx_) != 1) {
    char why[256] = "no TLS context";
    if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, why, sizeof why);
    logErr("browser panel: certificate %s not usable: %s", certificateFile_.c_str(), why);
    ERR_clear_error();
    stop();
    return false;
  }
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  // getsockname reads back the bound address, so a port of 0 ends up as the port the kernel chose,
  // stored in port_.
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    logErr("browser panel: can't listen on %s:%d: %s", address_.c_str(), port_, std::strerror(errno));
    stop();
    return false;
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

void TlsFront::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // At the cap, a newcomer is served only if a handshake in progress could be ended for it.
    if (relays_.running() >= kMaxRelays && !endOldestHandshake()) {
      if (allowLog(g_capLog)) logErr("browser panel: %d HTTPS connections already, more refused", kMaxRelays);
      close(client);
      continue;
    }
    if (!relays_.start([this, client] { relay(client); })) close(client);
  }
}

// Picks the earliest start time. Erasing it here means a second eviction picks the next one, and
// the relay's own erase then finds nothing.
bool TlsFront::endOldestHandshake() {
  std::lock_guard<std::mutex> lock(handshakesMutex_);
  if (handshakes_.empty()) return false;
  const auto oldest = std::min_element(handshakes_.begin(), handshakes_.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
  // Its relay sees the socket end and closes it.
  ::shutdown(oldest->first, SHUT_RDWR);
  handshakes_.erase(oldest);
  if (allowLog(g_evictLog)) logInfo("browser panel: all HTTPS connections taken, the oldest handshake ended");
  return true;
}

// Retries SSL_accept, waiting in the direction OpenSSL asks for, never past the deadline. Example:
// 120 ms before the deadline the poll waits 120 ms, not kPollMs.
bool TlsFront::handshake(SSL* ssl, int client) {
  const uint64_t deadline = plat::nowMs() + kHandshakeMs;
  {
    std::lock_guard<std::mutex> lock(handshakesMutex_);
    handshakes_[client] = plat::nowMs();
  }
  bool done = false;
  for (;;) {
    const int r = SSL_accept(ssl);
    if (r == 1) {
      done = true;
      break;
    }
    const int why = SSL_get_error(ssl, r);
    const uint64_t now = plat::nowMs();
    if ((why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) || now >= deadline || stopping_) break;
    pollfd p{client, static_cast<short>(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, kPollMs)));
  }
  // Removed on every way out, so the map lists only handshakes still going on.
  std::lock_guard<std::mutex> lock(handshakesMutex_);
  handshakes_.erase(client);
  return done;
}

void TlsFront::relay(int client) {
  SSL* ssl = SSL_new(ctx_);
  int backend = -1;
  // The socket is non-blocking only for the handshake. The flags are then restored, so copying
  // uses blocking I/O bounded by setTimeouts.
  const int flags = fcntl(client, F_GETFL);
  fcntl(client, F_SETFL, flags | O_NONBLOCK);
  const bool secured = ssl && SSL_set_fd(ssl, client) == 1 && handshake(ssl, client);
  fcntl(client, F_SETFL, flags);
  setTimeouts(client);
  if (secured) {
    backend = connectBackend(backendPort_);
  } else if (allowLog(g_handshakeLog)) {
    char why[256] = "closed";
    if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, why, sizeof why);
    logInfo("browser panel: TLS handshake failed: %s", why);
  }
  char buf[16384];
  // With no backend (failed handshake or connect) the loop is skipped and both sockets are closed.
  bool open = backend >= 0;
  while (open && !stopping_) {
    // Bytes OpenSSL has already decrypted do not show on the socket.
    if (SSL_pending(ssl) == 0) {
      pollfd p[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
      if (poll(p, 2, kPollMs) <= 0) continue;
      // Backend data is sent first; continue polls again before reading the client.
      if (p[1].revents) {
        ssize_t n = ::recv(backend, buf, sizeof buf, 0);
        open = n > 0 && sslWriteAll(ssl, buf, static_cast<size_t>(n));
        continue;
      }
    }
    // Reached when the client is readable or OpenSSL holds pending bytes. A read of 0 or less, or
    // a failed backend write, ends the loop.
    int n = SSL_read(ssl, buf, sizeof buf);
    open = n > 0 && writeAll(backend, buf, static_cast<size_t>(n));
  }
  ERR_clear_error();
  if (ssl) {
    // close_notify is sent only when the handshake completed.
    if (backend >= 0) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  if (backend >= 0) close(backend);
  close(client);
}

// The listening socket is closed and ctx_ freed only after the acceptor and every relay have
// ended, since relays create their SSL from ctx_. Both are reset, so a later call (the destructor
// after a failed start) does not free them twice.
void TlsFront::stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  relays_.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
  if (ctx_) SSL_CTX_free(ctx_);
  ctx_ = nullptr;
}

}  // namespace varno
