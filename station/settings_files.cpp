#include "station/settings_files.h"

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace varno {

namespace {

// Writers run on whatever worker calls them (setup, keys, menus, banks,
// antenna tables, tune memory). One at a time: otherwise one writer's
// read-only remount lands in the middle of another's write.
std::mutex g_settingsWriteMutex;

bool mountWritable() {
  if (plat::shellRun("mount -o remount defaults,rw /opt/set") == 0) return true;
  int err = errno;
  plat::logErr("can't mount rw /opt/set/ error %d", err);
  plat::trace("can't mount rw /opt/set/ error %d\n", err);
  return false;
}

// Read-only again whether or not the change went through: a directory left
// writable is what a power cut corrupts.
void mountReadOnly() {
  if (plat::shellRun("mount -v -n -o remount -r /opt/set") != 0)
    plat::logErr("can't mount ro /opt/set/ error %d", errno);
}

}  // namespace

int changeSettingsFiles(const std::function<int()>& change) {
  std::lock_guard<std::mutex> lock(g_settingsWriteMutex);
  if (!mountWritable()) return -1;
  int rc = change();
  mountReadOnly();
  return rc;
}

int removeSettingsFile(const char* stationPath) {
  return changeSettingsFiles(
      [stationPath] { return plat::shellRun(std::string("rm -f ") + stationPath) == 0 ? 0 : 1; });
}

int writeSettingsFile(const char* stationPath, std::string_view contents, unsigned mode) {
  return changeSettingsFiles([&] {
    int rc = plat::writeFileAtomically(plat::hostPath(stationPath), contents, mode);
    if (rc != 0) plat::logErr("can't write %s error %d", stationPath, errno);
    return rc;
  });
}

}  // namespace varno
