#pragma once
// The amplifier command ring: every part of the station asks the link for a
// command only by queueing its number here. 30 slots, at most 29 pending, of
// which the last 3 are kept for protection commands; a command queued beyond
// its room is dropped and logged, and its producer is told. The link thread
// is the only consumer.
namespace varno {

struct Works;

// Queues command number cmd; returns cmd, or -1 when the ring was full and
// the command was dropped. Enqueues from concurrent producers are serialised.
int IncPNTIn_CMDLinear(int cmd, Works& works);
// The same for a command that takes the amplifier to safety: it may also
// take the room kept for protections.
int queueProtectionCommand(int cmd, Works& works);

// Link thread: true when no command is pending.
bool cmdRingEmpty(const Works& works);
// Link thread: takes the oldest pending command (its slot is set to 0).
// Call only when the ring is not empty.
int cmdRingPop(Works& works);
// Empties the ring (start-up).
void cmdRingClear(Works& works);

}  // namespace varno
