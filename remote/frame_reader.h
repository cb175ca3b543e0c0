#pragma once
// Reading one frame of the remote pair into the receive buffer, which holds
// the largest frame a peer sends: raw audio of the longest period.
// The length rules are those of the pair's own senders:
//   length byte <= 125  the frame is 2 + n bytes, plus a 4-byte mask key for text frames
//   length byte == 126  a 16-bit length n follows; the frame is 4 + n bytes
//   length byte >= 127  a 32-bit length n follows; the frame is 4 + n bytes
// A frame that would not fit the buffer, or too short to carry its own
// header, ends the connection: the reader could not find the next frame.
#include <cstddef>
#include <cstdint>

#include "remote/frames.h"

namespace varno {

class ByteSource;

struct Frame {
  uint8_t bytes[frame::kReceiveBuffer];
  size_t size = 0;  // bytes of the whole frame in `bytes`
  uint32_t n = 0;   // payload length
  uint8_t b0() const { return bytes[0]; }
  uint8_t b1() const { return bytes[1]; }
};

enum class FrameRead {
  Ok,
  Closed,    // the stream ended or failed (logged with its step)
  Malformed  // too long for the buffer or shorter than its header (logged)
};

FrameRead readFrame(ByteSource& in, Frame& f);

uint32_t bigEndian16(const uint8_t* p);
uint32_t bigEndian32(const uint8_t* p);

}  // namespace varno
