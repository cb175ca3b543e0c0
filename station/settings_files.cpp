#include "station/settings_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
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

// Files that exist but could not be read, by station path.
std::mutex g_heldMutex;
std::set<std::string> g_heldFiles;

void setHeld(const char* stationPath, bool held) {
  std::lock_guard<std::mutex> lock(g_heldMutex);
  if (held)
    g_heldFiles.insert(stationPath);
  else
    g_heldFiles.erase(stationPath);
}

bool isHeld(const char* stationPath) {
  std::lock_guard<std::mutex> lock(g_heldMutex);
  return g_heldFiles.count(stationPath) != 0;
}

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

SettingsRead readSettingsFile(const char* stationPath, std::string& text, size_t maxBytes) {
  text.clear();
  std::FILE* f = std::fopen(plat::hostPath(stationPath).c_str(), "rb");
  int err = f ? 0 : errno;
  if (f) {
    char buf[65536];
    size_t n;
    while (text.size() < maxBytes && (n = std::fread(buf, 1, std::min(sizeof buf, maxBytes - text.size()), f)) > 0)
      text.append(buf, n);
    if (std::ferror(f)) err = errno ? errno : EIO;
    std::fclose(f);
  }
  if (err == ENOENT) {
    setHeld(stationPath, false);
    return SettingsRead::Missing;
  }
  if (err != 0) {
    text.clear();
    plat::logErr("can't read %s error %d (%s): kept, and not written over until it reads again", stationPath, err,
                 std::strerror(err));
    setHeld(stationPath, true);
    return SettingsRead::Unreadable;
  }
  setHeld(stationPath, false);
  return SettingsRead::Read;
}

int changeSettingsFiles(const std::function<int()>& change) {
  std::lock_guard<std::mutex> lock(g_settingsWriteMutex);
  if (!mountWritable()) return -1;
  int rc = change();
  mountReadOnly();
  return rc;
}

int removeSettingsFile(const char* stationPath) {
  return changeSettingsFiles([stationPath] {
    if (plat::shellRun(std::string("rm -f ") + stationPath) != 0) return 1;
    setHeld(stationPath, false);
    return 0;
  });
}

int writeSettingsFile(const char* stationPath, std::string_view contents, unsigned mode) {
  if (isHeld(stationPath)) {
    plat::logErr("%s could not be read: not written over", stationPath);
    return -1;
  }
  return changeSettingsFiles([&] {
    int rc = plat::writeFileAtomically(plat::hostPath(stationPath), contents, mode);
    if (rc != 0) plat::logErr("can't write %s error %d", stationPath, errno);
    return rc;
  });
}

}  // namespace varno
