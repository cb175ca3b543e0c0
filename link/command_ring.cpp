#include "link/command_ring.h"

#include <mutex>

#include "platform/log.h"
#include "station/works.h"

namespace varno {
namespace {
std::mutex g_enqueueMutex;
bool g_fullLogged = false;  // under g_enqueueMutex: one log line per full spell

int nextIndex(int i) { return i >= kCmdRingSize - 1 ? 0 : i + 1; }

constexpr int kMostPending = kCmdRingSize - 1;  // a 30th would make the ring read as empty
// Slots only protection commands may take: one alarm's "MP1;", "AT11;", "AB1;"
// find room however many ordinary commands wait.
constexpr int kProtectionRoom = 3;

int pendingIn(const Works& works) {
  const int n = works.cmdRingWr.load() - works.cmdRingRd.load();
  return n < 0 ? n + kCmdRingSize : n;
}

// Queues cmd unless `most` commands are pending already: then it is dropped,
// logged once per full spell, and the result is -1.
int enqueue(int cmd, Works& works, int most) {
  std::lock_guard<std::mutex> lock(g_enqueueMutex);
  if (pendingIn(works) >= most) {
    if (!g_fullLogged) plat::logErr("link: command ring full, command %d dropped", cmd);
    g_fullLogged = true;
    return -1;
  }
  g_fullLogged = false;
  const int wr = works.cmdRingWr.load();
  works.cmdRing[wr].store(cmd);
  works.cmdRingWr.store(nextIndex(wr));
  return cmd;
}
}  // namespace

int IncPNTIn_CMDLinear(int cmd, Works& works) { return enqueue(cmd, works, kMostPending - kProtectionRoom); }

int queueProtectionCommand(int cmd, Works& works) { return enqueue(cmd, works, kMostPending); }

bool cmdRingEmpty(const Works& works) { return works.cmdRingRd.load() == works.cmdRingWr.load(); }

int cmdRingPop(Works& works) {
  int rd = works.cmdRingRd.load();
  int cmd = works.cmdRing[rd].exchange(0);
  works.cmdRingRd.store(nextIndex(rd));
  return cmd;
}

void cmdRingClear(Works& works) {
  std::lock_guard<std::mutex> lock(g_enqueueMutex);
  for (auto& slot : works.cmdRing) slot.store(0);
  works.cmdRingWr.store(0);
  works.cmdRingRd.store(0);
}

}  // namespace varno
