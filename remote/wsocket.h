#pragma once
// The WebSocket server and client of the remote pair.
namespace varno {
struct Works;
void Wsocket(Works& works);
void Wclient(Works& works);
}  // namespace varno
