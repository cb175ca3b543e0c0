#pragma once
// The browser panel's settings, /opt/set/web.txt, "Key: value" lines:
//   Port: 8080                     the panel is off unless a port is given
//   Address: 127.0.0.1             the address to listen on (0.0.0.0 for the LAN)
//   Certificate: /opt/set/web.pem  a PEM file with certificate and key: HTTPS
// Port 0 takes any free port (the log line names it).
#include <optional>
#include <string>
#include <string_view>

namespace varno {

constexpr const char* kWebConfigFile = "/opt/set/web.txt";

struct WebPanelConfig {
  int port = 0;
  std::string address = "127.0.0.1";
  std::string certificate;  // station path; empty: plain HTTP
};

// The settings of a file's text; nullopt when the panel is off (no Port
// line) or the text is broken (logged).
std::optional<WebPanelConfig> parseWebConfig(std::string_view text);
// The settings of /opt/set/web.txt; nullopt when the file is missing or the panel is off.
std::optional<WebPanelConfig> readWebConfig();

}  // namespace varno
