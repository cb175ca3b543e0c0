#pragma once
// Station-record fields of remote operation: the WebSocket peer and audio.
#include <atomic>
#include <cstdint>
#include <mutex>

struct OpusEncoder;
struct OpusDecoder;
typedef struct _snd_pcm snd_pcm_t;

namespace varno {

class PeerFrameSink;

struct RemoteFields {
  std::atomic<int> wsSock{-1};
  std::atomic<int> wsConnected{0};
  char defaultPass[13] = {};  // built-in pass word: 12 lower-case letters
  char serverAddr[16] = {};
  // How long a peer has to answer the handshake (and, on the server, to send the
  // pass word) before the connection is given up. Tests of peers that never
  // finish one shorten it.
  std::atomic<uint32_t> handshakeTimeMs{10000};
  char remoteCmd[200] = {};         // text of the last remote command received
  std::atomic<int> jpegQuality{0};  // screen images to the peer: 1-100, 0 = raw pixels
  // 1 while the client's screen mirrors the server's images: its supervisor
  // then leaves the screen to them instead of drawing its own values over them.
  std::atomic<int> showsPeerScreen{0};
  // Where the radio links and the USB receiver hand their frames for the peer.
  PeerFrameSink* peerFrames = nullptr;

  // Audio.
  std::atomic<int> audioFormat{0};
  std::atomic<int> sampleRate{0};
  OpusEncoder* opusEnc = nullptr;
  OpusDecoder* opusDec = nullptr;
  snd_pcm_t* pcmOut = nullptr;
  snd_pcm_t* pcmIn = nullptr;
  std::atomic<int> inChannels{0};  // capture channels (setup InChannels): 1 or 2
  // The playback device and its one-period buffer belong to the playback
  // worker; the receiving thread writes to them while audioReady is set.
  // playMutex keeps the worker from closing them under a write.
  std::mutex playMutex;
  uint8_t* playBuf = nullptr;
  std::atomic<int> audioReady{0};
  // Flow control of the playback queue (under playMutex): the free space seen
  // first on the device and the smallest seen since.
  long playAvailStart = 0;
  long playAvailMin = 0;
};

}  // namespace varno
