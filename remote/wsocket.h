#pragma once
// The WebSocket server and client of the remote pair.
#include <cstddef>
#include <cstdint>

namespace varno {
struct Works;
void Wsocket(Works& works);
void Wclient(Works& works);
// A spectrum block to the connected peer, in chunks.
void sendWebSockSerSpectrFrame(Works* works, const uint8_t* data, size_t n);
// Starts the remote-service shell (the F10 key).
void RemoteConnection(Works& works);
}  // namespace varno
