#pragma once
// What each side of the remote pair does with a frame it received.
#include <cstdint>
#include <vector>

#include "remote/frame_reader.h"

namespace varno {

struct Works;

enum class Verdict {
  Continue,     // next frame
  Close,        // end the connection
  WrongPassWord // end the connection; the server makes the next peer wait
};

// A screen image from the peer, collected chunk by chunk in a buffer of the
// connection's own. The station's background picture is not the place: the
// supervisor paints it back every tick, and a JPEG block collected there would
// show its bytes as pixels.
using PeerImage = std::vector<uint8_t>;

// A run of received frames dropped because they do not fit where they go: the
// connection stays, the first frame of the run is logged, and the number
// dropped once a frame fits again.
struct DropSpell {
  unsigned dropped = 0;
  // Counts a dropped frame; true for the first of the run (the caller logs why).
  bool drop() { return dropped++ == 0; }
  // A frame that fits ends the run.
  void end(const char* what);
};

// The server's state for one connection: the first message must be the pass word.
struct ServerSession {
  bool authenticated = false;
  PeerImage image;
  DropSpell screenDrops, audioDrops;
};

// The client's state for one connection.
struct ClientSession {
  PeerImage image;
  DropSpell screenDrops, audioDrops;
};

// The server: the pass word as the first message (it sets wsConnected), then
// CAT and EXT IO data to the local ports, remote commands, screen images and audio.
// A screen image is shown until the supervisor's next tick redraws the station's own.
Verdict serverFrame(Works& works, const Frame& f, ServerSession& session);
// The client: CAT data, remote commands, transceiver parameters, screen images and audio.
// Once a screen image is shown the client's screen mirrors the server's
// (works.showsPeerScreen): the supervisor leaves it to the images.
Verdict clientFrame(Works& works, const Frame& f, ClientSession& session);

// Whether the received text equals the pass word; the time taken does not
// depend on where the two differ.
bool passWordMatches(const char* expected, const uint8_t* text, uint32_t n);

}  // namespace varno
