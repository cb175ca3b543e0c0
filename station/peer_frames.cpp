/*
 * Each function hands its frame to works.peerFrames when one is set; otherwise it returns and
 * drops the frame, so callers need no check of their own.
 */
#include "station/peer_frames.h"

#include "station/works.h"

namespace varno {

void catBytesToPeer(Works& works, const uint8_t* data, size_t n) {
  if (works.peerFrames) works.peerFrames->catBytes(works, data, n);
}

void extIoParametersToPeer(Works& works, const uint8_t* data, size_t n) {
  if (works.peerFrames) works.peerFrames->extIoParameters(works, data, n);
}

void spectrumToPeer(Works& works, const uint8_t* data, size_t n) {
  if (works.peerFrames) works.peerFrames->spectrum(works, data, n);
}

}  // namespace varno
