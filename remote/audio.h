#pragma once
// Remote audio: the capture worker (th_leggi) records periods from AudioIn and
// sends each one to the peer; the playback worker (th_scrivi) keeps AudioOut
// open and ready while a peer is connected, and the receiving thread plays
// what the peer sends (playRemoteAudio). Both workers watch for the
// transceiver's USB sound interface and end with their warning when it goes.
#include <cstddef>
#include <cstdint>

namespace varno {
struct Works;

void th_leggi(Works& works);
void th_scrivi(Works& works);
// Failure exits: warning 9 (capture) or 10 (playback), the device closed,
// the worker's switch cleared and the remote group marked for restart.
void ExitAUDIOread(Works& works);
void ExitAUDIOwrite(Works& works);

// Plays one audio frame received from the peer (raw PCM or one Opus packet,
// already checked against playBuf); false when the playback device failed
// and the connection should end.
bool playRemoteAudio(Works& works, const uint8_t* data, uint32_t length);

// The number of USB devices of the sound interface's vendor (0d8c), each listed on the trace.
int Get_AudioZOL(Works& works);
// The number of the transceiver's USB sound interfaces (0d8c:01af) present (0 = none).
int VerifyAudioZOL(Works& works);

// Spreads `frames` mono 16-bit samples at the start of samples into stereo
// frames in place (samples holds 2 * frames values): a, b, c -> a a b b c c.
void spreadMonoToStereo(int16_t* samples, size_t frames);

// Wakes the audio workers that wait for the connection, their switch or the
// station's run flag to change; whoever changes one of those calls it.
void wakeAudioWorkers();

}  // namespace varno
