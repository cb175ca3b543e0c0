#pragma once
// The control port: a TCP server speaking the line protocol of Hamlib's
// amplifier daemon, so that Hamlib's network amplifier client and the loggers
// built on it read the station's frequency, SWR, powers and errors and switch
// it between operate and stand-by.
//
// One thread serves every connection with non-blocking sockets: a client that
// sends garbage, never reads or holds a connection idle costs a slot and a
// bounded buffer, never a wait of the supervisor or the link. Settings live in
// /opt/set/control.txt:
//   ControlPort: 4531        (off: no control port; 0: any free port, logged)
//   ControlBind: 127.0.0.1   (0.0.0.0 opens it to the LAN)
#include <cstdint>
#include <string>
#include <string_view>

namespace varno {

struct Works;

struct ControlSettings {
  bool enabled = true;
  uint16_t port = 4531;
  std::string bind = "127.0.0.1";
};

constexpr const char* kControlSettingsFile = "/opt/set/control.txt";

// The settings from the file's text: "Key: value" lines, ';' comments.
// Unknown keys and bad values are logged and leave the defaults.
ControlSettings parseControlSettings(std::string_view text);
// The settings file; a missing file gives the defaults.
ControlSettings readControlSettings();

// The worker: serves the port until works.running drops to 0.
void ControlPort(Works& works);

}  // namespace varno
