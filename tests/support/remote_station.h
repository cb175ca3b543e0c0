#pragma once
// A station record for the remote pair's tests and benchmark: the default setup file,
// its own locks and an 800x480 screen in memory, running, no simulator.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "main/setup.h"
#include "radio/trx_params.h"
#include "station/works.h"
#include "tests/support/screen_fixture.h"

namespace varno::test {

struct RemoteStation {
  RemoteStation() {
    works.setup = &setup;
    works.wsMutex = &wsMutex;
    works.sendMutex = &sendMutex;
    works.trxMutex = &trxMutex;
    works.trxParams = &trx;
    // As every start after the first: from the setup file the first one wrote.
    initSetup(works);
    applySetupText(works, setupFileText(works));
    works.fb = &screen.fb;
    works.running = 1;
  }
  RemoteStation(const RemoteStation&) = delete;
  RemoteStation& operator=(const RemoteStation&) = delete;

  SetupRecord setup{};
  std::mutex wsMutex, sendMutex, trxMutex;
  TrxParams trx;
  MemoryScreen screen;
  Works works;
};

// A loopback port that was free a moment ago.
inline int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace varno::test
