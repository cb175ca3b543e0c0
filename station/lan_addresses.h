#pragma once
// The station's wired network settings as it holds them: the address, net
// mask, gateway and name server as dotted text and as four octets that the
// parameter menu edits one by one. Reading and saving them in the interfaces
// file is the start-up's (main/network.h).
//
// Threads: the settings are read at start-up, before the workers. The octets
// are edited by key dispatch and read by the drawing, so they are atomic; the
// texts are written at start-up and by the menu's drawing (SplitAddrInv) and
// read by the drawing only.
#include <atomic>
#include <cstdint>

namespace varno {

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

}  // namespace varno
