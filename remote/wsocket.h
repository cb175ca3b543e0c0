#pragma once
// The WebSocket server and client of the remote pair.
#include <cstddef>
#include <cstdint>

namespace varno {
struct Works;
void Wsocket(Works& works);
void Wclient(Works& works);
// Starts the remote-service shell (the F10 key).
void RemoteConnection(Works& works);

// Frames to the connected peer; nothing is sent while no peer is connected.
// Short frames carry at most 123 data bytes.
void sendWebSockCatFrame(Works& works, const char* data, int n);        // "CA": CAT text
void sendWebSockSerParFrame(Works& works, const uint8_t* data, int n);  // "PA": EXT IO parameters
// A spectrum block ("SP"), in chunks; nothing without a station record.
void sendWebSockSerSpectrFrame(Works* works, const uint8_t* data, size_t n);
}  // namespace varno
