#pragma once
// Remote audio: capture (th_leggi) and playback (th_scrivi).
#include <cstdint>

namespace varno {
struct Works;
void th_leggi(Works& works);
void th_scrivi(Works& works);
// Plays one audio frame received from the peer (raw PCM or one Opus packet,
// already checked against playBuf); false when the playback device failed
// and the connection should end.
bool playRemoteAudio(Works& works, const uint8_t* data, uint32_t length);
// The number of the transceiver's USB sound interfaces present (0 = none).
int VerifyAudioZOL(Works& works);
// The number of USB devices of the transceiver's vendor present (0 = none).
int Get_AudioZOL(Works& works);
}  // namespace varno
