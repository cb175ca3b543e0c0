#pragma once
#include <cstdint>

// The packed tune value and its semaphore.
namespace varno {
struct Works;
// Waits until no other writer holds the tune value, then takes it.
void WaitSemaforoTuneval(Works& works);
void StopSemaforoTuneval(Works& works);
// Writers of the L, C and network-side bits of tuneVal (tuneL, tuneC, tuneMode set by the caller).
void SetI(Works& works, int value);
void SetC(Works& works, int value);
void SetMode(Works& works, int mode);
// Network mode of a tune word: 0 none, 1 side B, 2 side A, 3 bypass.
int DecodeModoFromTuneval(uint32_t word);
}  // namespace varno
