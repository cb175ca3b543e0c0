#pragma once
// Key dispatch.
namespace varno {
struct Works;
// Executes the remote panel command in works.remoteCmd (received from the peer).
void dispStat(Works& works);
}  // namespace varno
