// The client side of the remote pair, and the remote-support helpers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libusb-1.0/libusb.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "link/errors.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "radio/cat.h"
#include "remote/audio.h"
#include "remote/frame_reader.h"
#include "remote/frames.h"
#include "remote/handshake.h"
#include "remote/peer_io.h"
#include "remote/receive.h"
#include "remote/wsocket.h"
#include "station/workers.h"
#include "station/works.h"

namespace varno {

using plat::logErr;
using plat::logInfo;

namespace {

constexpr unsigned kConnectRetryMs = 2000;
constexpr unsigned kReconnectPauseMs = 100;
constexpr unsigned kRefusedPauseMs = 1000;
constexpr int kErrorAcceptRefused = 26;
constexpr uint16_t kTrxUsbVendor = 0x6B2D, kTrxUsbProduct = 0x0D41;

// Sleeps on the run flag so that a stopping station is not held.
void pauseWhileRunning(Works& works, unsigned ms) {
  uint64_t end = plat::nowMs() + ms;
  for (uint64_t now = plat::nowMs(); works.running && now < end; now = plat::nowMs())
    works.running.sleepFor(static_cast<unsigned>(end - now));
}

// The 16 random bytes of the handshake key. /dev/urandom is the kernel's
// random source, not a station device, so it is opened as it is.
bool randomKey(std::string& key) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    logErr("/dev/urandom error %d", errno);
    return false;
  }
  uint8_t bytes[16];
  ssize_t n = ::read(fd, bytes, sizeof bytes);
  int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof bytes)) {
    logErr("/dev/urandom read %d instead of 16, error=%d", static_cast<int>(n), err);
    return false;
  }
  key = clientKey(bytes);
  return true;
}

enum class Attempt { Again, GiveUp };

// Connects (retrying every 2 s while the server is away); -1 when the
// station stops or the worker must end.
int connectToServer(Works& works, Attempt& outcome) {
  while (works.running) {
    int fd = openTcpSocket();
    if (fd < 0) {
      logErr("Socket error %d", errno);
      outcome = Attempt::GiveUp;
      return -1;
    }
    logInfo("Socket for TCP created");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(works.serverAddr, nullptr, &hints, &found) != 0 || !found) {
      logErr("ERROR, no such host as %s\n", works.serverAddr);
      ::close(fd);
      outcome = Attempt::GiveUp;
      return -1;
    }
    sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    addr.sin_port = htons(works.tcpPort);
    logInfo("server ok");
    logInfo("TCP bound");
    if (connectWhileRunning(fd, addr, works.running, works.handshakeTimeMs)) {
      logInfo("TCP connected\n");
      return fd;
    }
    ::close(fd);
    if (!works.running) break;
    logErr("Connect Error\n");
    works.wsConnected = 0;
    pauseWhileRunning(works, kConnectRetryMs);
  }
  outcome = Attempt::Again;
  return -1;
}

void sendRequest(Works& works, int fd, const std::string& key) {
  for (const std::string& line : clientRequestLines(works.serverAddr, works.tcpPort, key)) {
    if (!writeText(fd, line)) {
      logErr("TCP write Error");
      return;  // the response is still read: the server may have answered already
    }
    logInfo("TCP write %d bytes\n", static_cast<int>(line.size()));
  }
}

// Reads the response until the handshake is decided.
void readResponse(SocketReader& in, ClientHandshake& hs) {
  std::string line;
  while (!hs.done()) {
    if (in.readLine(line, kMaxHandshakeLine) == SocketReader::Line::End) {
      logErr("TCP read error 1 %d", in.lastError());
      return;
    }
    hs.takeLine(line);
  }
}

// One connection: handshake, pass word, frames until it breaks.
Attempt session(Works& works, int fd, const std::string& key) {
  sendRequest(works, fd, key);
  SocketReader in(fd, works.running);
  in.setDeadlineMs(plat::nowMs() + works.handshakeTimeMs);
  ClientHandshake hs(acceptValue(key));
  readResponse(in, hs);
  if (hs.state == ClientHandshake::kRefused) {
    ::close(fd);
    plat::sleepMs(kRefusedPauseMs);
    AddErrore(works, kErrorAcceptRefused);
    return Attempt::GiveUp;
  }
  if (!hs.done() || !hs.accepted) {
    ::close(fd);
    return Attempt::Again;
  }
  in.setDeadlineMs(0);
  std::vector<uint8_t> pass = passWordFrame(works.defaultPass);
  if (!writeText(fd, std::string(pass.begin(), pass.end()))) {
    ::close(fd);
    return Attempt::Again;
  }
  attachPeer(works, fd);
  works.wsConnected = 1;
  wakeAudioWorkers();
  plat::sleepMs(20);
  logInfo("Websocket Connected");

  ClientSession client;
  Frame f;
  while (works.wsConnected && works.running) {
    if (readFrame(in, f) != FrameRead::Ok) break;
    if (clientFrame(works, f, client) != Verdict::Continue) break;
  }
  works.wsConnected = 0;
  works.showsPeerScreen = 0;  // the station's own screen again
  wakeAudioWorkers();
  logErr("reconnecting");
  detachPeer(works, fd);
  return Attempt::Again;
}

}  // namespace

void Wclient(Works& works) {
  logInfo("Wclient to server %s on port %d mode %c", works.serverAddr, works.tcpPort.load(),
          works.setup->WebSocket.load());
  std::string key;
  if (!randomKey(key)) return;
  works.wsConnected = 0;
  while (works.running) {
    Attempt outcome = Attempt::Again;
    int fd = connectToServer(works, outcome);
    if (fd < 0) break;
    if (session(works, fd, key) == Attempt::GiveUp) break;
    pauseWhileRunning(works, kReconnectPauseMs);
  }
  works.wsConnected = 0;
}

int Find_Remote_Settings(Works& works) {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return 1;
  libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_INFO);
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(ctx, &list);
  int result = 1;
  if (count >= 0) {
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(list[i], &d) != 0) break;
      if (d.idVendor == kTrxUsbVendor && d.idProduct == kTrxUsbProduct) {
        result = 0;
        break;
      }
    }
    libusb_free_device_list(list, 1);
  }
  libusb_exit(ctx);
  if (result != 0) return result;
  if (VerifyCAT(works) != 0) {
    plat::trace("---CAT: Unable to open device %s\n", works.setup->CatPort);
    return 2;
  }
  return VerifyAudioZOL(works) == 0 ? 3 : 0;
}

void RemoteConnection(Works&) {
  // Asked for from a key or a menu: the shell runs apart, so that keys and the
  // peer's frames go on meanwhile.
  thrSupportShell.start([] {
    plat::trace("launching ssh\n");
    logInfo("launching ssh");
    plat::shellRun(kSupportShellCommand, kSupportShellLimit);
    logInfo("launched ssh");
  });
}

}  // namespace varno
