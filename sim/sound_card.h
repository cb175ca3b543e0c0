#pragma once
// The simulated USB sound interface of the transceiver (an ALSA plugin built
// beside the simulator, see alsa_sound_card.cpp) and the ALSA configuration
// that makes the station find it by name.
#include <string>

namespace varno::sim {

// Writes an ALSA configuration file at `path` that loads the simulated sound
// interface and defines it as every "hw:N" device: capture records a 1 kHz
// tone, playback writes what it played to `recordFile`. `extra` is appended
// (further pcm definitions of "type varnosim", for tests).
bool writeSoundCardConfig(const std::string& path, const std::string& recordFile, const std::string& extra = "");
// Makes ALSA read that file after its own configuration (call before the
// first device is opened).
void useSoundCardConfig(const std::string& path);

}  // namespace varno::sim
