// The server side of the remote pair.
#include "remote/wsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/clock.h"
#include "platform/log.h"
#include "remote/audio.h"
#include "remote/frame_reader.h"
#include "remote/handshake.h"
#include "remote/peer_io.h"
#include "remote/receive.h"
#include "remote/screen_stream.h"
#include "station/works.h"

namespace varno {

using plat::logErr;
using plat::logInfo;

namespace {

// A real request has a dozen lines; a peer that sends many more is not our client.
constexpr int kMaxRequestLines = 64;
// After a wrong pass word the next peer waits this long.
constexpr unsigned kWrongPassWordPauseMs = 1000;

// Reads the client's request until it is complete; false ends the connection.
bool readRequest(SocketReader& in, ServerHandshake& hs) {
  // The cap is checked before each read, so at most 64 lines are read, and a request completed by
  // the 64th still passes.
  std::string line;
  for (int lines = 0; !hs.done(); ++lines) {
    if (lines == kMaxRequestLines) {
      logErr("handshake: more than %d lines without a complete request", kMaxRequestLines);
      return false;
    }
    // End covers a socket error, a closed peer and the handshake deadline set in serve; lastError
    // tells the first apart from the other two.
    SocketReader::Line got = in.readLine(line, kMaxHandshakeLine);
    if (got == SocketReader::Line::End) {
      if (in.lastError()) logErr("TCP read error %d", in.lastError());
      else logErr("handshake: the peer closed or stayed silent");
      return false;
    }
    hs.takeLine(line);
  }
  // A request that completes without the key is refused, since the accept value of the response is
  // derived from it.
  if (hs.key.empty()) {
    logErr("handshake: no Sec-WebSocket-Key");
    return false;
  }
  return true;
}

// Each line is logged with its size, or with -1 and errno; the first failed write stops the
// response and closes the connection.
bool writeResponse(int fd, const std::string& key) {
  for (const std::string& line : serverResponseLines(acceptValue(key))) {
    bool ok = writeText(fd, line);
    logInfo("sent %d bytes error %d", ok ? static_cast<int>(line.size()) : -1, ok ? 0 : errno);
    if (!ok) return false;
  }
  return true;
}

// One connection from accept to close. Returns how it ended.
Verdict serve(Works& works, int fd) {
  SocketReader in(fd, works.running);
  // The deadline stays in force after the handshake, while the pass word frame is awaited, and is
  // cleared only once the session is authenticated.
  in.setDeadlineMs(plat::nowMs() + works.handshakeTimeMs);
  ServerHandshake hs;
  if (!readRequest(in, hs) || !writeResponse(fd, hs.key)) return Verdict::Close;
  attachPeer(works, fd);

  ServerSession session;
  Frame f;
  Verdict verdict = Verdict::Continue;
  while (verdict == Verdict::Continue && works.running) {
    // A read failure ends the connection as Close, whatever the last verdict was.
    if (readFrame(in, f) != FrameRead::Ok) return Verdict::Close;
    bool wasAuthenticated = session.authenticated;
    verdict = serverFrame(works, f, session);
    // Comparing before and after finds the one frame that authenticates, so the screen stream
    // starts once per connection.
    if (session.authenticated && !wasAuthenticated) {
      in.setDeadlineMs(0);
      startScreenStream(works);
    }
  }
  // Continue here means the station stopped, not that the peer is still wanted.
  return verdict;
}

void closeConnection(Works& works, int fd) {
  // The flag is cleared and the audio workers are woken before the screen stream stops and the
  // peer is detached.
  works.wsConnected = 0;
  wakeAudioWorkers();
  stopScreenStream();
  if (!detachPeer(works, fd)) logErr("TCP close Error");
}

int openListener(int port) {
  int fd = openTcpSocket();
  if (fd < 0) {
    logErr("Socket open error %d", errno);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    logErr("Binding error %d", errno);
    ::close(fd);
    return -1;
  }
  // A backlog of 1: while one peer is served the listener is not polled, and a further peer waits
  // in the queue.
  if (::listen(fd, 1) != 0) {
    logErr("Listening error %d", errno);
    ::close(fd);
    return -1;
  }
  logInfo("Listening on port %d", port);
  return fd;
}

// Waits for the next peer while the station runs; -1 when it stops or accept fails.
int acceptPeer(Works& works, int listener, std::string& peer) {
  // The wakeup lets a stopping station end the poll, which otherwise waits without a timeout.
  RunFlag::Wakeup wakeup(works.running);
  while (works.running) {
    pollfd p{listener, POLLIN, 0};
    int r = wakeup.poll(p, -1);
    // EINTR and a zero result go round again; any other poll error leaves the loop and returns -1.
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      // ECONNABORTED means the peer left between poll and accept, so the next one is awaited.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      logErr("Accept-ing error %d", errno);
      return -1;
    }
    // The text stays "?" when inet_ntop fails.
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    peer = text;
    return fd;
  }
  return -1;
}

}  // namespace

void Wsocket(Works& works) {
  const int port = works.tcpPort;
  logInfo("Wsocket on port %d mode %c", port, works.setup->WebSocket.load());
  plat::trace("wsocket\n");
  plat::sequencePauseMs(2000);
  // Read once at start: per qualityFromSetup, 1-100, 0 for raw pixels and 100 for a text that is
  // not a number.
  works.jpegQuality = qualityFromSetup(works.setup->Quality);

  int listener = openListener(port);
  if (listener < 0) return;
  while (works.running) {
    works.wsConnected = 0;
    std::string peer;
    int fd = acceptPeer(works, listener, peer);
    if (fd < 0) break;
    logInfo("Connected by %s", peer.c_str());
    Verdict end = serve(works, fd);
    logInfo("TCP exiting");
    closeConnection(works, fd);
    logInfo("TCP closed");
    // The pause comes after the connection is closed and delays the next accept.
    if (end == Verdict::WrongPassWord) plat::sleepMs(kWrongPassWordPauseMs);
  }
  ::close(listener);
  works.wsConnected = 0;
}

}  // namespace varno
