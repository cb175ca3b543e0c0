#pragma once
// The WebSocket server and client of the remote pair.
namespace varno {
struct Works;
void Wsocket(Works& works);
void Wclient(Works& works);
// Starts the remote-service shell (the F10 key).
void RemoteConnection(Works& works);
}  // namespace varno
