#pragma once
// Network settings from /etc/network/interfaces.
namespace varno {
void ReadLanParam();
}  // namespace varno
