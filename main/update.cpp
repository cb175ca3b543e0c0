#include "main/update.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "station/settings_files.h"
#include "station/workers.h"
#include "station/works.h"

namespace varno {

using plat::logErr;
using plat::trace;

namespace {

constexpr uint8_t kFwArmed = 0x01;        // fwUpdateFlags
constexpr uint8_t kMicroInReset = 0x04;
constexpr uint8_t kUiArmed = 0x08;
constexpr uint8_t kKeyUpdateShown = 0x08;  // keyFlags
// The query program's lines are read as 31 characters at most.
constexpr size_t kLineMax = sizeof(Works::statusText) - 1;
constexpr const char* kNoConnection = "No Conn";
constexpr int kBootSeconds = 30;
constexpr const char* kRemoveMarker = "rm -f /opt/good >/dev/null 2>&1";

// The supervisor draws statusText on every frame while the reader rewrites it.
std::mutex g_statusTextMutex;

// The status text, cut at the first line feed or tab.
void setStatusText(Works& works, std::string_view text) {
  text = text.substr(0, std::min(text.find_first_of("\n\t"), kLineMax));
  std::lock_guard<std::mutex> lock(g_statusTextMutex);
  std::memset(works.statusText, 0, sizeof works.statusText);
  std::memcpy(works.statusText, text.data(), text.size());
}

// The value of the n decimal digits at pos, or -1 when they are not all digits.
int digitsAt(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int value = 0;
  for (char c : s.substr(pos, n)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A separator between the digit groups: anything but a digit or a blank.
bool isSeparatorAt(std::string_view s, size_t pos) {
  return pos < s.size() && !isBlank(s[pos]) && !std::isdigit(static_cast<unsigned char>(s[pos]));
}

// The number that the digits at the start of s[pos, pos + n) spell, as atoi
// reads it; 0 when there are none.
int leadingNumber(std::string_view s, size_t pos, size_t n) {
  int value = 0;
  for (size_t i = pos; i < std::min(s.size(), pos + n) && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
    value = value * 10 + (s[i] - '0');
  return value;
}

// Major and minor of an own version text: majorDigits characters of major,
// one separator, three characters of minor ("00.064", "001.023").
void versionOf(std::string_view s, size_t majorDigits, int& major, int& minor) {
  major = leadingNumber(s, 0, majorDigits);
  minor = leadingNumber(s, majorDigits + 1, 3);
}

}  // namespace

bool parsePublishedVersion(std::string_view line, PublishedVersion& out) {
  PublishedVersion v;
  v.uiMajor = digitsAt(line, 0, 2);
  v.uiMinor = digitsAt(line, 3, 3);
  if (v.uiMajor < 0 || v.uiMinor < 0 || !isSeparatorAt(line, 2)) return false;
  size_t pos = 6;
  if (pos >= line.size() || !isBlank(line[pos])) return false;
  while (pos < line.size() && isBlank(line[pos])) ++pos;
  v.fwMajor = digitsAt(line, pos, 3);
  v.fwMinor = digitsAt(line, pos + 4, 3);
  if (v.fwMajor < 0 || v.fwMinor < 0 || !isSeparatorAt(line, pos + 3)) return false;
  pos += 7;
  if (pos < line.size() && !isBlank(line[pos])) return false;
  out = v;
  return true;
}

uint8_t updateFlagFor(const PublishedVersion& published, std::string_view swVersion, std::string_view microVersion) {
  int ownMajor, ownMinor, fwMajor, fwMinor;
  versionOf(swVersion, 2, ownMajor, ownMinor);
  versionOf(microVersion, 3, fwMajor, fwMinor);
  const bool newer =
      published.uiMajor > ownMajor || (published.uiMajor == ownMajor && published.uiMinor > ownMinor);
  if (!newer) return 0;
  return published.fwMajor == fwMajor && published.fwMinor == fwMinor ? 1 : 2;
}

void ReadLANconnection(Works& works) {
  works.updateFlag = 0;
  setStatusText(works, kNoConnection);
  std::vector<std::string> lines;
  if (!plat::shellReadLines(kVersionQueryCommand, lines, kVersionQueryLimit)) {
    // Without the query the station only lacks the update notice: it runs on.
    logErr("can't run %s error %d: no update check", kVersionQueryCommand, errno);
    return;
  }
  if (lines.empty()) {
    trace("!!!mytavo: 0  %s\n", kNoConnection);
    return;
  }
  for (std::string& line : lines) line.resize(std::min(line.size(), kLineMax));
  const std::string& versionLine = lines.front();
  setStatusText(works, lines.back());
  const std::string status = statusTextCopy(works);
  trace("!!!mytavo: %i %s %s\n", static_cast<int>(lines.size()), versionLine.c_str(), status.c_str());
  // No connection ("No Conn" and the like): nothing to compare.
  if (status[0] == 'N' || (status.size() > 1 && status[1] == 'o')) return;

  PublishedVersion published;
  if (!parsePublishedVersion(versionLine, published)) {
    logErr("%s: unreadable version line \"%s\": no update check", kVersionQueryCommand, versionLine.c_str());
    return;
  }
  works.webFwMajor = published.fwMajor;
  works.webFwMinor = published.fwMinor;
  const std::string firmware = linkText(works.microVersion);  // the link thread rewrites it
  const std::string_view own = fieldText(works.swVersion), micro = firmware;
  int ownMajor, ownMinor, fwMajor, fwMinor;
  versionOf(own, 2, ownMajor, ownMinor);
  versionOf(micro, 3, fwMajor, fwMinor);
  trace("FW on WEB: %d.%d (local:%d.%d  %.*s)\n", published.fwMajor, published.fwMinor, fwMajor, fwMinor,
        static_cast<int>(micro.size()), micro.data());
  works.updateFlag = updateFlagFor(published, own, micro);
  trace("!!!update: %i web:%d.%d  loc:%d.%d\n", works.updateFlag.load(), published.uiMajor, published.uiMinor,
        ownMajor, ownMinor);
}

std::string statusTextCopy(const Works& works) {
  std::lock_guard<std::mutex> lock(g_statusTextMutex);
  return std::string(fieldText(works.statusText));
}

void AggFWThread(Works& works) {
  // The marker goes only once the station has run its first half minute.
  for (int second = 0; second < kBootSeconds; ++second) {
    if (!works.running) return;
    plat::sequencePauseMs(1000);
  }
  if (!works.running) return;
  changeSettingsFiles([] {
    if (plat::shellRun(kRemoveMarker) == 0) return 0;
    int err = errno;
    logErr("can't :%s  ->error %d", kRemoveMarker, err);
    trace("can't :%s  ->error %d\n", kRemoveMarker, err);
    return -1;
  });
  trace("--------- END THREAD AGG FW!!!\n");
}

void confirmUiUpdate(Works& works) {
  if (!(works.fwUpdateFlags & kUiArmed)) return;
  works.keyFlags |= kKeyUpdateShown;
  if (works.updateFlag != 1) return;
  trace("Start AGG UI...\n");
  // Confirmed from a key or the peer: the installer runs apart, so that keys
  // and the peer's frames go on meanwhile.
  thrUiInstaller.start([] {
    if (int status = plat::shellRun(kUiInstallerCommand, kUiInstallerLimit); status != 0)
      logErr("%s ended with status %d", kUiInstallerCommand, status);
  });
}

std::string UiUpdateMessage(const Works& works) {
  switch (works.updateFlag) {
    case 1: return "Update UI in progress: Wait for reset (max 5 min)";
    case 2: {
      char text[80];
      std::snprintf(text, sizeof text, "UI update: please first update the FW version at %d.%d",
                    works.webFwMajor.load(), works.webFwMinor.load());
      return text;
    }
    default: return "UI is running last version";
  }
}

void confirmFirmwareUpdate(Works& works) {
  if (works.fwUpdateFlags & kFwArmed) {
    IncPNTIn_CMDLinear(kCmdHoldMicroInReset, works);
    trace("Start AGGFW\n");
  } else {
    works.fwUpdateFlags &= ~kMicroInReset;
  }
}

}  // namespace varno
