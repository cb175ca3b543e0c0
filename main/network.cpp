#include "main/network.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "main/station.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "station/workers.h"
#include "station/works.h"

namespace varno {

using plat::logErr;
using plat::trace;


namespace {

constexpr std::string_view kBlanks = " \t\r";

// One of the four settings: its key in the file, its text and its octets.
struct LanSetting {
  const char* key;
  char (&text)[kLanTextSize];
  AddrBytes& octets;
  std::atomic<uint8_t>* none;  // the gateway and the name server may have no value
};
enum SettingIndex { kAddress, kNetmask, kGateway, kNameserver };
LanSetting settings[] = {{"address", IP, IP_v, nullptr},
                         {"netmask", NetMask, NetMask_v, nullptr},
                         {"gateway", Gateway, Gateway_v, &Gateway_none},
                         {"nameserver", DNS, DNS_v, &DNS_none}};

bool isZero(const AddrBytes& octets) {
  for (const auto& octet : octets)
    if (octet != 0) return false;
  return true;
}

std::string_view trimBlanks(std::string_view s) {
  size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// The setting whose key is the first word of the line, and the value after
// it; nullptr for any other line. indented: leading blanks are allowed.
LanSetting* settingOfLine(std::string_view line, bool indented, std::string_view* value) {
  if (indented) line.remove_prefix(std::min(line.size(), line.find_first_not_of(kBlanks)));
  size_t end = line.find_first_of(kBlanks);
  std::string_view word = line.substr(0, end);
  for (LanSetting& s : settings) {
    if (word != s.key) continue;
    if (value) *value = end == std::string_view::npos ? std::string_view{} : trimBlanks(line.substr(end));
    return &s;
  }
  return nullptr;
}

void clearAll() {
  for (LanSetting& s : settings) {
    s.text[0] = '\0';
    for (auto& octet : s.octets) octet = 0;
  }
  Gateway_none = 0;
  DNS_none = 0;
}

void openFailed() {
  int err = errno;
  trace("Error opening network connection configuration file. CODE: %d\n", err);
  logErr("can't read %s error %d", kInterfacesPath, err);
}

// Splits the text into octets; an address that is not a dotted quad is logged.
void storeAddress(const LanSetting& s) {
  if (!SplitAddr(s.text, s.octets))
    logErr("%s: %s \"%s\" is not an address, read as %u.%u.%u.%u", kInterfacesPath, s.key, s.text,
           s.octets[0].load(), s.octets[1].load(), s.octets[2].load(), s.octets[3].load());
}

std::string addressLine(const char* key, const AddrBytes& octets) {
  char line[64];
  std::snprintf(line, sizeof line, "%s %d.%d.%d.%d\n", key, octets[0].load(), octets[1].load(), octets[2].load(),
                octets[3].load());
  return line;
}

// Calls each(line, lineWithItsEnd) for every line of the text.
template <typename Each>
void forEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    each(text.substr(0, std::min(eol, text.size())), text.substr(0, next));
    text.remove_prefix(next);
  }
}

// The whole file, however long: no line of it may be lost by a rewrite.
bool readInterfaces(std::string& text) {
  std::ifstream in(plat::hostPath(kInterfacesPath), std::ios::binary);
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.bad() && in.is_open()) return true;
  openFailed();
  return false;
}

}  // namespace

void readLanSettings(std::string_view text) {
  clearAll();
  forEachLine(text, [](std::string_view line, std::string_view) {
    std::string_view value;
    LanSetting* s = settingOfLine(line, true, &value);
    if (!s) return;
    // The texts hold 31 characters; a longer value is no address anyway.
    std::snprintf(s->text, kLanTextSize, "%.*s", static_cast<int>(value.size()), value.data());
    if (s == &settings[kAddress]) trace("ip: %s\n", IP);
    if (s == &settings[kNetmask]) trace("NetMask: %s\n", NetMask);
  });
  if (IP[0]) storeAddress(settings[kAddress]);
  if (NetMask[0]) storeAddress(settings[kNetmask]);
  Gateway_none = Gateway[0] ? 0 : 1;
  if (Gateway[0]) {
    storeAddress(settings[kGateway]);
    trace("gateway: %s\n", Gateway);
  }
  DNS_none = DNS[0] ? 0 : 1;
  if (DNS[0]) {
    storeAddress(settings[kNameserver]);
    trace("DNS: %s\n", DNS);
  }
  trace("ReadLanParam DNS_none=%d Gateway_none=%d\n", DNS_none.load(), Gateway_none.load());
}

std::string rewrittenInterfaces(std::string_view old) {
  // The line each setting was read from: the last one with its key, indented
  // or not. It is rewritten with its indentation, so that the edit is what the
  // file holds the next time it is read; other indented lines (another
  // interface's stanza) are left as they are.
  int lastLine[std::size(settings)] = {};
  int lineNo = 0;
  forEachLine(old, [&](std::string_view line, std::string_view) {
    ++lineNo;
    if (const LanSetting* s = settingOfLine(line, true, nullptr)) lastLine[s - settings] = lineNo;
  });
  std::string out;
  out.reserve(old.size() + 64);
  lineNo = 0;
  forEachLine(old, [&](std::string_view line, std::string_view whole) {
    ++lineNo;
    const LanSetting* s = settingOfLine(line, false, nullptr);
    std::string_view indent;
    if (!s) {
      s = settingOfLine(line, true, nullptr);
      if (s && lastLine[s - settings] != lineNo) s = nullptr;
      if (s) indent = line.substr(0, line.find_first_not_of(kBlanks));
    }
    if (!s) {
      out += whole;
    } else if (s->none && *s->none && isZero(s->octets)) {
      // Read without a value and not set in the menu since: still none.
      out += std::string(indent) + s->key + " \n";
    } else {
      std::string rewritten = std::string(indent) + addressLine(s->key, s->octets);
      if (s == &settings[kAddress]) trace("--->new ip: %s \n", rewritten.c_str());
      out += rewritten;
    }
  });
  return out;
}

int ReadLanParam() {
  clearAll();
  std::string text;
  if (!readInterfaces(text)) return -1;
  readLanSettings(text);
  return 0;
}

int SaveLanParam(Works& works) {
  if (plat::shellRun("mount -o remount defaults,rw /") != 0) {
    int err = errno;
    logErr("can't mount rw / %d", err);
    trace("can't mount rw / %d\n", err);
    return -1;
  }
  std::string old;
  if (!readInterfaces(old)) return -1;
  const std::string hostFile = plat::hostPath(kInterfacesPath);
  // A power cut during the write leaves the old file or the new one, whole.
  if (plat::writeFileAtomically(hostFile, rewrittenInterfaces(old)) != 0) {
    int err = errno;
    logErr("can't write %s error %d", kInterfacesPath, err);
    trace("can't write %s error %d\n", kInterfacesPath, err);
    return -1;
  }
  for (LanSetting& s : settings)
    if (s.none && !isZero(s.octets)) *s.none = 0;
  // Confirmed from a key: the restart runs apart, so that keys and the peer's
  // frames go on meanwhile; a failed restart is logged.
  thrLanRestart.start([&works] {
    if (int status = plat::shellRun(kLanRestartCommand, kLanRestartLimit); status != 0)
      logErr("%s ended with status %d", kLanRestartCommand, status);
    plat::sleepMs(1000);
    // The status line shows the new connection as soon as the reader has run.
    if (works.lanBusy.exchange(1) == 0) StartThreadLANinfo(works);
  });
  return 0;
}

}  // namespace varno
