#pragma once
// What each side of the remote pair does with a frame it received.
#include <cstdint>

#include "remote/frame_reader.h"

namespace varno {

struct Works;

enum class Verdict {
  Continue,     // next frame
  Close,        // end the connection
  WrongPassWord // end the connection; the server makes the next peer wait
};

// The server's state for one connection: the first message must be the pass word.
struct ServerSession {
  bool authenticated = false;
};

// The server: the pass word as the first message (it sets wsConnected), then
// CAT and EXT IO data to the local ports, remote commands, screen images and audio.
Verdict serverFrame(Works& works, const Frame& f, ServerSession& session);
// The client: CAT data, remote commands, transceiver parameters, screen images and audio.
Verdict clientFrame(Works& works, const Frame& f);

// Whether the received text equals the pass word; the time taken does not
// depend on where the two differ.
bool passWordMatches(const char* expected, const uint8_t* text, uint32_t n);

}  // namespace varno
