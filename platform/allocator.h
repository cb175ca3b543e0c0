#pragma once
// The allocator's policy for a process that runs for months with some thirty
// threads that come and go (browser viewers, the pair, workers).
namespace varno::plat {

// Bounds glibc's allocator: two malloc arenas, and blocks from
// kMappedFromBytes up always mapped and given back to the system when freed.
// Left to itself, glibc gives each contending thread an arena that keeps the
// blocks freed in it, and raises its threshold for mapping a block to the
// size of the largest mapped block freed, after which every screen-sized
// buffer (1.5 MB) is carved from an arena and kept there when freed: the
// resident size then climbs a screen at a time. False when glibc refused.
bool keepAllocatorSmall();

constexpr int kMallocArenas = 2;
constexpr int kMappedFromBytes = 256 * 1024;

}  // namespace varno::plat
