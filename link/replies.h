#pragma once
// The amplifier micro's replies: decoding into the station record, the
// attenuator and protection commands run by the link thread, and the short
// status text that the remote server sends.
#include <cstddef>

namespace varno {

struct Works;

// Decodes one reply. text: the reply after the two CRC digits (first byte =
// first letter, ending in ';'); count: bytes of the whole frame including the
// CRC digits. Frames of two bytes or fewer are ignored. Chooses the link's next
// state and returns the pause, in milliseconds, the link keeps before it sends
// again (10 after a status reply, 20 after any other).
unsigned DecodeCatCmd(Works& works, const char* text, size_t count);

// Sends "AT00;", "AT01;", "AT10;" or "AT11;" for value 0..3 as link state
// `state` and waits for its reply. Returns 0, or -1 when the port is unusable.
int SetAttenuatorCMD(Works& works, int value, int state);

// on = 1: queue protection mode on and both attenuator pads, in the room kept
// for protections; else protection mode off. False when a command found no room.
bool AttivaDisattivaProtezione(Works& works, int on);

// The status text: 53 bytes, of which the remote server sends the first 44.
constexpr size_t kStatusTextSize = 53;
constexpr size_t kStatusFrameBytes = 44;
void CreaBufferDiStato(const Works& works, char (&buffer)[kStatusTextSize]);

}  // namespace varno
