#pragma once
// The station's wired network settings, kept in /etc/network/interfaces: the
// address, net mask, gateway and name server, as the dotted text read from the
// file and as four octets that the parameter menu edits one by one. Saving
// rewrites only those four lines of the file and restarts the interfaces.
//
// Threads: ReadLanParam runs at start-up, before the workers. The octets are
// edited by key dispatch and read by the drawing, so they are atomic; the
// texts are written at start-up and by the menu's drawing (SplitAddrInv) and
// read by the drawing only.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace varno {

struct Works;

constexpr const char* kInterfacesPath = "/etc/network/interfaces";
constexpr int kLanTextSize = 32;

// The four octets of an address, first octet first. The parameter menu edits
// them on the push-button thread while the supervisor draws them.
using AddrBytes = std::atomic<uint8_t>[4];

// Dotted texts as read from the file (empty when absent).
extern char IP[kLanTextSize], NetMask[kLanTextSize], Gateway[kLanTextSize], DNS[kLanTextSize];
extern AddrBytes IP_v, NetMask_v, Gateway_v, DNS_v;
// 1 when the file has no gateway (name server) value: saving then writes the
// line back without one, unless the menu has set an address since.
extern std::atomic<uint8_t> Gateway_none, DNS_none;

// Splits dotted text at "." and stores atoi of each part in successive octets
// (at most four; a part above 255 wraps modulo 256, octets without a part keep
// their value). Returns whether the text was a well-formed address: four
// decimal parts of 0..255 and nothing else.
bool SplitAddr(const char* text, AddrBytes& bytes);
// Formats the four octets as "%i.%i.%i.%i" into text (16 bytes hold any address).
void SplitAddrInv(char* text, const AddrBytes& bytes);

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
