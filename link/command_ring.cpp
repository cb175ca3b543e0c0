#include "link/command_ring.h"

#include <mutex>

#include "platform/log.h"
#include "station/works.h"

namespace varno {
namespace {
std::mutex g_enqueueMutex;
bool g_fullLogged = false;  // under g_enqueueMutex: one log line per full spell

int nextIndex(int i) { return i >= kCmdRingSize - 1 ? 0 : i + 1; }
}  // namespace

int IncPNTIn_CMDLinear(int cmd, Works& works) {
  std::lock_guard<std::mutex> lock(g_enqueueMutex);
  int wr = works.cmdRingWr.load();
  // A 30th pending entry would make the ring read as empty and lose the 29
  // before it; the new command is dropped instead.
  if (nextIndex(wr) == works.cmdRingRd.load()) {
    if (!g_fullLogged) plat::logErr("link: command ring full, command %d dropped", cmd);
    g_fullLogged = true;
    return cmd;
  }
  g_fullLogged = false;
  works.cmdRing[wr].store(cmd);
  works.cmdRingWr.store(nextIndex(wr));
  return cmd;
}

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
