#pragma once
// The packed tune value and its semaphore.
namespace varno {
struct Works;
// Waits until no other writer holds the tune value, then takes it.
void WaitSemaforoTuneval(Works& works);
void StopSemaforoTuneval(Works& works);
}  // namespace varno
