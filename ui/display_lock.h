#pragma once
// One lock for the pixels. Every thread that draws into the frame buffer
// record's images and then shows them (the supervisor, key dispatch, the
// remote workers, the closing screen) holds it around the whole
// draw-and-realise sequence, and every snapshot of the screen holds it while
// copying, so nobody sees or sends a half-drawn frame.
#include <mutex>

namespace varno {

extern std::mutex displayMutex;
using DisplayLock = std::lock_guard<std::mutex>;

}  // namespace varno
