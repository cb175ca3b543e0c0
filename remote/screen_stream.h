#pragma once
// The screen stream of the server: while a peer is connected, the station's
// screen goes to it as chunked "FB" frames, at most five images a second and
// only when the screen changed since the last image sent. Raw pixels when
// works.jpegQuality is 0, else JPEG at that quality. The image is the visible
// screen, copied under the display lock: the drawing buffer may hold a frame
// that is still being composed and has not been shown.
#include <cstdint>

namespace varno {

struct Works;

// Starts and stops the stream for the connection the server has just authenticated.
void startScreenStream(Works& works);
void stopScreenStream();
// Called after each status frame: the supervisor has just drawn a tick, a good
// moment to look for a changed screen.
void screenStreamTick();

// Figures of the stream, for the benchmark.
struct ScreenStreamStats {
  uint64_t images = 0;
  uint64_t bytes = 0;
  uint64_t cpuNs = 0;  // processor time of the stream thread spent on the images sent
};
ScreenStreamStats screenStreamStats();

// The jpegQuality of the setup key Quality: 1-100, 0 for raw pixels, 100 for
// a text that is not a number.
int qualityFromSetup(const char* text);

}  // namespace varno
