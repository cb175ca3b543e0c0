/*
 * Reads the browser panel's "Key: value" settings text into a WebPanelConfig, checking each value
 * as it goes and rejecting the whole text at the first bad line; readWebConfig loads the host file
 * and hands its text to parseWebConfig.
 */
#include "web/config.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/log.h"
#include "platform/paths.h"

namespace varno {

namespace {

// Strips spaces and tabs from both ends, plus a trailing carriage return, so CRLF lines parse like
// LF ones.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<WebPanelConfig> parseWebConfig(std::string_view text) {
  WebPanelConfig config;
  bool havePort = false;
  std::istringstream lines{std::string(text)};
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    std::string_view l = trim(line);
    if (l.empty() || l.front() == ';') continue;
    // Only the first colon splits, so a value may hold colons; a key given twice keeps its last
    // value.
    size_t colon = l.find(':');
    if (colon == std::string_view::npos) {
      plat::logErr("%s line %d: not \"Key: value\"", kWebConfigFile, number);
      return std::nullopt;
    }
    std::string_view key = trim(l.substr(0, colon));
    std::string value(trim(l.substr(colon + 1)));
    if (key == "Port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      // The empty check is needed because strtol of "" leaves end on the terminator; *end rejects
      // trailing text such as "80x".
      if (value.empty() || *end || port < 0 || port > 65535) {
        plat::logErr("%s line %d: port %s is not 0-65535", kWebConfigFile, number, value.c_str());
        return std::nullopt;
      }
      config.port = static_cast<int>(port);
      havePort = true;
    } else if (key == "Address") {
      in_addr a{};
      if (inet_pton(AF_INET, value.c_str(), &a) != 1) {
        plat::logErr("%s line %d: address %s is not a dotted IPv4 address", kWebConfigFile, number, value.c_str());
        return std::nullopt;
      }
      config.address = value;
    } else if (key == "Certificate") {
      config.certificate = value;
    } else {
      plat::logErr("%s line %d: unknown key %.*s", kWebConfigFile, number, static_cast<int>(key.size()), key.data());
      return std::nullopt;
    }
  }
  // Text holding only Address or Certificate lines still yields nullopt, with no log line.
  if (!havePort) return std::nullopt;
  return config;
}

std::optional<WebPanelConfig> readWebConfig() {
  // A missing or unreadable file gives nullopt without a log line.
  std::ifstream in(plat::hostPath(kWebConfigFile));
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parseWebConfig(text.str());
}

}  // namespace varno
