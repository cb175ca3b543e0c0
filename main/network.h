#pragma once
// The station's wired network settings in /etc/network/interfaces: reading
// the address, net mask, gateway and name server at start-up into the values
// of station/lan_addresses.h, and saving them, which rewrites only those four
// lines of the file and restarts the interfaces. ReadLanParam runs at
// start-up, before the workers.
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "station/lan_addresses.h"

namespace varno {

struct Works;

constexpr const char* kInterfacesPath = "/etc/network/interfaces";

// Reads the four settings from the interfaces file into the texts and octets.
// 0, or -1 when the file cannot be opened (everything stays empty / 0.0.0.0).
int ReadLanParam();
// Rewrites the four settings' lines of the interfaces file from the octets
// (every other line as it was) and restarts the interfaces on their own
// worker (a failed restart is logged there). Returns 0 once the file is
// written, or -1 when nothing could be written.
// Called when an address item of the parameter menu is confirmed.
int SaveLanParam(Works& works);

// The two halves of reading and saving on the file's text: the settings read
// from it, and the text with the four settings' lines (key at the very start
// of the line, and the line each setting was read from, with its indentation)
// rewritten from the octets, every other line and line end as it was.
void readLanSettings(std::string_view text);
std::string rewrittenInterfaces(std::string_view old);

// The command that restarts the network interfaces after a save.
constexpr const char* kLanRestartCommand = "sudo ifdown --exclude=lo -a && sudo ifup --exclude=lo -a";
// Long enough for a DHCP lease on a slow network.
constexpr plat::ShellLimit kLanRestartLimit{2 * 60 * 1000};

}  // namespace varno
