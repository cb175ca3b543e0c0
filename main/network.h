#pragma once
// Network settings from /etc/network/interfaces.
#include <atomic>
#include <cstdint>

namespace varno {
struct Works;

// The four octets of an address, first octet first. The parameter menu edits
// them on the push-button thread while the supervisor draws them.
using AddrBytes = std::atomic<uint8_t>[4];
extern AddrBytes IP_v, NetMask_v, Gateway_v, DNS_v;

void ReadLanParam();
// Splits dotted text at "." into at most four octets (atoi of each part).
void SplitAddr(const char* text, AddrBytes& bytes);
// Formats the four octets as "%i.%i.%i.%i" into text (16 bytes hold any address).
void SplitAddrInv(char* text, const AddrBytes& bytes);
// Rewrites the address lines of the interfaces file from the octets and
// restarts the interfaces: the restart command's exit status, or -1.
int SaveLanParam(Works& works);
}  // namespace varno
