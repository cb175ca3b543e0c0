#pragma once
// The frames of the remote pair and the routines that send them. Both sides
// (server and client) send through the connected socket works.wsSock while
// works.wsConnected is set; every write happens under works.sendMutex so that
// frames from different threads never interleave on the wire.
//
// Layouts (numbers big-endian):
//   short binary   0x82, n = data + 2, tag[2], data[n - 2]            (data <= 123)
//   chunked binary 0x82, 126, 0x020A, tag[2], total[4], offset[4], 512 data bytes
//   audio          0x82, 126, L + 6, "SO", L[4], L bytes
//   event (text)   0x81, 12, 0 0 0 0, "XY", x as %05d, y as %05d
//   pass word      0x81, n, 0 0 0 0, n bytes of the pass word         (n <= 125)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "station/peer_frames.h"

namespace varno {

struct Works;

namespace frame {
constexpr uint8_t kBinary = 0x82;
constexpr uint8_t kText = 0x81;
constexpr uint8_t kLength16 = 126;      // length byte: a 16-bit length follows
constexpr size_t kMaxShortData = 123;   // data bytes of a short binary frame
constexpr size_t kMaxText = 125;        // payload bytes of a short text frame
constexpr size_t kChunkData = 512;      // data bytes of one chunk of a block
constexpr size_t kChunkHeader = 14;
constexpr size_t kChunkFrame = kChunkHeader + kChunkData;  // 526
constexpr size_t kAudioHeader = 10;
// Audio periods are Multiplier x 240 frames, from 5 ms up to 40 ms: the
// playback starts once two periods are queued and holds at most 4800 frames.
constexpr int kPeriodStep = 240;
constexpr int kMinMultiplier = 1, kMaxMultiplier = 8;
constexpr size_t kBytesPerStereoFrame = 4;  // two 16-bit samples
// The largest frame a receiver accepts: raw audio of the longest period.
constexpr size_t kReceiveBuffer = kAudioHeader + size_t{kMaxMultiplier} * kPeriodStep * kBytesPerStereoFrame;
}  // namespace frame

// Frame builders: the bytes of one frame (tags are two letters).
std::vector<uint8_t> shortFrame(const char* tag, const uint8_t* data, size_t n);
// The chunk of a block of `total` bytes starting at `offset` (zero filler after the block's end).
std::vector<uint8_t> chunkFrame(const char* tag, const uint8_t* block, uint32_t total, uint32_t offset);
std::vector<uint8_t> audioFrame(const uint8_t* data, uint32_t length);
std::vector<uint8_t> eventFrame(int x, int y);
std::vector<uint8_t> passWordFrame(const char* passWord);

// Writes one whole frame to the peer under sendMutex; false when no peer is
// connected or the write failed (a partial write closes the connection, since
// the peer could no longer find the start of the next frame).
bool sendFrame(Works& works, const uint8_t* bytes, size_t n);
// A block of any size as chunked frames, each chunk sent on its own; a failed
// write ends the block.
bool sendBlock(Works& works, const char* tag, const uint8_t* block, uint32_t total);

// The senders of the station's threads (nothing is sent while no peer is connected).
void sendWebSockStatusFrame(Works& works, const uint8_t* data, size_t n);
void sendWebSockCatFrame(Works& works, const uint8_t* data, size_t n);
void sendWebSockSerFrame(Works& works, const uint8_t* data, size_t n);
void sendWebSockSerParFrame(Works& works, const uint8_t* data, size_t n);
// Spectrum block as chunked "SP" frames; nothing when works is absent.
void sendWebSockSerSpectrFrame(Works* works, const uint8_t* data, size_t n);
void sendWebSockEventFrame(Works& works, int x, int y);
// One period (works.audioPeriod stereo frames of 16-bit samples): Opus-encoded
// unless works.audioCompress is 0.
void sendWebSockAudioFrame(Works& works, const uint8_t* pcm);

// The pair's sink for what the radio links and the USB receiver hand over
// (works.peerFrames): CAT bytes as "CA" frames, the EXT IO parameter block as
// one "PA" frame, spectrum blocks as "SP" chunks.
PeerFrameSink& pairFrameSink();

}  // namespace varno
