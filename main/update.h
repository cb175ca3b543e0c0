#pragma once
// LAN status, published-version check and the boot-time update worker.
namespace varno {
struct Works;
void ReadLANconnection(Works& works);
void AggFWThread(Works& works);
}  // namespace varno
