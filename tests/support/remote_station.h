#pragma once
// A station record for the remote pair's tests and benchmark: default setup,
// its own locks and an 800x480 screen in memory, running, no simulator.
#include <mutex>

#include "main/setup.h"
#include "main/works.h"
#include "radio/trx_params.h"
#include "tests/support/screen_fixture.h"

namespace varno::test {

struct RemoteStation {
  RemoteStation() {
    works.setup = &setup;
    works.wsMutex = &wsMutex;
    works.sendMutex = &sendMutex;
    works.trxMutex = &trxMutex;
    works.trxParams = &trx;
    initSetup(works);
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

}  // namespace varno::test
