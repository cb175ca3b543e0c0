#include "link/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "main/works.h"
#include "platform/log.h"

namespace varno {

using plat::trace;

namespace {

// One mutex serialises every change of the list and of errFlags, whichever
// worker raises or clears an error.
std::mutex g_listMutex;

constexpr int kErrExtIoOpen = 25;  // stays until the port opens: removal is refused

constexpr uint8_t kFlagProtection = 0x02;
constexpr uint8_t kFlagTemporary = 0x04;

struct ErrorText {
  uint8_t flags;  // bit 0 red, bit 1 protection, bit 2 temporary warning
  const char* line1;
  const char* line2;
};

// Codes 0..26. Line 2 of code 4 is replaced by the failed command and that of
// code 15 by the protection; code 25 shows the EXT IO port's path.
constexpr ErrorText kErrors[kErrorCodes] = {
    {2, "1-High", "temperature"}, {3, "HI SWR", "error"},          {1, "1-High", "temperature"},
    {3, "PWR IN", "error"},       {4, "Comm", "warn "},            {4, "Remote warn", "Usb"},
    {4, "Audio", "not found"},    {4, "ZOL mode", "not activated"}, {4, "ZOL EXTIO", "warning"},
    {0, "Audio read", "warning"}, {0, "Audio write", "warning"},    {0, "Web socket", "warning"},
    {4, "Auto Tune", "timeout"},  {4, "Auto Tune", "SWR warning"},  {4, "Auto Tune", "ZOL aborts"},
    {3, "Error", "---"},          {4, "Micro Reset", "warning"},    {4, "CMD not", "available"},
    {4, "Auto Tune", "Max SWR"},  {6, "Band warn", "StBy"},         {4, "Remote warn", "Cat"},
    {2, "2-High", "temperature"}, {1, "2-High", "temperature"},     {2, "2-Warning", "temperature"},
    {2, "2-Warning", "temperature"}, {1, "Error Open", ""},         {1, "Error", "Soket Close"},
};

bool validCode(int code) { return code >= 0 && code < kErrorCodes; }

// Position of code in the list, or -1. Caller holds g_listMutex.
int positionOf(const Works& works, int code) {
  const int count = works.errCount.load();
  for (int i = 0; i < count; ++i)
    if (works.errList[i].load() == code) return i;
  return -1;
}

}  // namespace

void fillErrorTable(Works& works) {
  for (int code = 0; code < kErrorCodes; ++code) {
    ErrorDescriptor& d = works.errTab[code];
    d.flags = kErrors[code].flags;
    setLinkText(d.line1, kErrors[code].line1);
    const char* serPort = works.setup ? works.setup->SerPort : "";
    setLinkText(d.line2, code == kErrExtIoOpen ? std::string_view(serPort, strnlen(serPort, sizeof works.setup->SerPort))
                                               : std::string_view(kErrors[code].line2));
  }
}

void setLinkText(char* field, size_t fieldSize, std::string_view text) {
  if (fieldSize == 0) return;
  const size_t n = std::min(text.size(), fieldSize - 1);
  std::lock_guard<std::mutex> lock(g_listMutex);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::string linkText(const char* field, size_t fieldSize) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  return std::string(field, strnlen(field, fieldSize));
}

void AddErrore(Works& works, int code) {
  if ((works.errorsMasked.load() & 1) || !validCode(code)) return;
  std::lock_guard<std::mutex> lock(g_listMutex);
  if (positionOf(works, code) >= 0) return;
  const int count = works.errCount.load();
  works.errList[count] = code;
  works.errCount = count + 1;
  trace("Add: N: %i err:%i\n", count + 1, code);
  const uint8_t flags = kErrors[code].flags;
  if ((flags & kFlagProtection) && !(works.errFlags.load() & 0x01)) {
    works.errFlags |= 0x01;
    trace(" -->set protezione 0x%x\n", works.errFlags.load());
  }
  if ((flags & kFlagTemporary) && !(works.errFlags.load() & 0x04)) {
    works.errFlags |= 0x04;
    trace(" -->tasto reset errore 0x%x\n", works.errFlags.load());
  }
}

void DeleteErrore(Works& works, int code) {
  if (code == kErrExtIoOpen) return;
  std::lock_guard<std::mutex> lock(g_listMutex);
  const int at = positionOf(works, code);
  if (at < 0) return;
  const int count = works.errCount.load();
  for (int i = at; i + 1 < count; ++i) works.errList[i] = works.errList[i + 1].load();
  works.errList[count - 1] = 0;
  works.errCount = count - 1;
  trace("Del ERROR: N: %i err:%i\n", count - 1, code);
}

bool ExistError(const Works& works, int code) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  return positionOf(works, code) >= 0;
}

int ExistAnError(const Works& works) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  return works.errCount.load() > 0 ? works.errList[0].load() : -1;
}

}  // namespace varno
