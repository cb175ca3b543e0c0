// The network interfaces file on arbitrary contents: reading never overflows
// the address texts, and the rewrite keeps every line of the file (as many
// lines as before, every line that is not one of the four settings, indented
// or not, as it was) and is stable (a second rewrite changes nothing).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "main/network.h"
#include "platform/log.h"

namespace {

size_t lineCount(std::string_view text) {
  size_t lines = 0;
  for (size_t pos = 0; pos < text.size(); ++lines) {
    const size_t eol = text.find('\n', pos);
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (varno::plat::setTraceToStderr(false), true);
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  varno::readLanSettings(text);
  for (const char* t : {varno::IP, varno::NetMask, varno::Gateway, varno::DNS})
    if (strnlen(t, varno::kLanTextSize) >= static_cast<size_t>(varno::kLanTextSize)) std::abort();

  const std::string once = varno::rewrittenInterfaces(text);
  if (lineCount(once) != lineCount(text)) std::abort();
  if (varno::rewrittenInterfaces(once) != once) std::abort();
  // Every line that is not a key's line (the key at its start, after any
  // indentation) is kept as it was.
  for (size_t pos = 0; pos < text.size();) {
    const size_t eol = text.find('\n', pos);
    const std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    const std::string_view body = line.substr(std::min(line.size(), line.find_first_not_of(" \t\r")));
    bool isKey = false;
    for (std::string_view key : {"address", "netmask", "gateway", "nameserver"})
      isKey = isKey || (body.substr(0, key.size()) == key &&
                        (body.size() == key.size() || body[key.size()] == ' ' || body[key.size()] == '\t' ||
                         body[key.size()] == '\r'));
    if (!isKey && once.find(line) == std::string::npos) std::abort();
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
  }
  return 0;
}
