#pragma once
// What the radio links and the USB receiver hand to the paired station: the
// transceiver's CAT bytes, the EXT IO parameter block and spectrum blocks. The
// remote group's sink sits in the record (works.peerFrames, set with the
// record's defaults at start-up); without one the frames go nowhere, as while
// no peer is connected.
#include <cstddef>
#include <cstdint>

namespace varno {

struct Works;

class PeerFrameSink {
 public:
  // CAT bytes of any length.
  virtual void catBytes(Works& works, const uint8_t* data, size_t n) = 0;
  // The EXT IO parameter block.
  virtual void extIoParameters(Works& works, const uint8_t* data, size_t n) = 0;
  // A spectrum block of any length.
  virtual void spectrum(Works& works, const uint8_t* data, size_t n) = 0;

 protected:
  ~PeerFrameSink() = default;
};

// Hand the frames to works.peerFrames, when there is one.
void catBytesToPeer(Works& works, const uint8_t* data, size_t n);
void extIoParametersToPeer(Works& works, const uint8_t* data, size_t n);
void spectrumToPeer(Works& works, const uint8_t* data, size_t n);

}  // namespace varno
