#pragma once
// The EXT IO serial link to the ZOL transceiver. The transceiver streams
// frames: a type byte (0 spectrum, 1 parameters; every byte from 15 up is
// skipped while looking for one), a sub-type character ('0', '1'), the payload
// length as four hexadecimal digit characters, least significant first
// (10..15 as ':'..'?' or 'A'..'F'), then the payload. The worker keeps the
// latest parameter record and spectrum line, forwards both to the remote peer
// and sends the tuning carrier commands ("TU120;TX2;" and "RX;").
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace varno {

struct Works;
struct TrxParams;

constexpr int kExtIoMaxPayload = 1999;   // longer lengths are cut to this
constexpr int kExtIoIdleMs = 1500;       // silence that raises error 8
constexpr int kExtIoHoldoffMs = 2000;    // commErrHoldoff after error 8
constexpr int kSpectrumBins = 854;       // bins of a spectrum line
constexpr int kSpectrumFirstByte = 85;   // payload byte of bin 0
constexpr float kSpectrumZeroDb = 192.0f;  // byte value of 0 dB
constexpr int kSpectrumBlock = 1024;     // rotated spectrum block for the remote peer
constexpr int kSpectrumBlockTrim = 170;  // sent length = payload length - this

// Station requests to the transceiver.
constexpr char kZolReceive[] = "RX;";
constexpr char kZolTuneCarrier[] = "TU120;TX2;";

// The worker thread: runs while works.running and the setup flag EnableExtIO is '1'.
void Serial(Works& works);
// Held while the port is closed, and by whoever else writes to works.serFD (the
// remote peer's "SC" and "PA" bytes), so that no write lands on a closed or
// reused descriptor.
extern std::mutex extIoPortMutex;

// Writes all n bytes, repeating partial writes. Returns 0, or -1.
int writeSerialPort(int fd, const void* buffer, size_t n);

// The four length characters as they came on the wire (least significant
// first) -> the length; -1 when one of them is not a hexadecimal digit.
int decodeCmdParameters(const uint8_t digits[4]);

// The spectrum line: bins of payload bytes 85..938 (byte - 192 dB) into the
// second plot buffer as floats, under trxMutex; bins the payload does not hold are 0.
void storeFFT(Works& works, int length, const uint8_t* payload);

// Fills the parameter record from a parameter payload under trxMutex; a byte
// group is used only when the payload holds all of it.
void storeParameters(Works& works, int length, const uint8_t* payload);

// Copies the parameter record under trxMutex.
void getParameters(Works& works, TrxParams& copy);

// The spectrum payload rotated for the remote peer so that the operating
// frequency (with the CW pitch and the receive offset) lands on its place:
// fills out (1024 bytes) and returns the number of bytes to send (the payload
// length - 170, at most 1024), 0 when there is nothing to send.
int rotateSpectrum(const TrxParams& params, const uint8_t* payload, int length, uint8_t out[kSpectrumBlock]);

// After every frame: sends the carrier commands the tuner and the keys asked
// for through the autoTuneMode and anFlags bits.
void carrierControl(Works& works, int fd);

// Splits the byte stream into frames. Only spectrum frames (0, '0') and
// parameter frames (1, '1') carry a payload; other headers are passed on
// without one and the stream resynchronises on the next byte below 15.
class ExtIoFrameReader {
 public:
  struct Frame {
    uint8_t type = 0;
    uint8_t subType = 0;
    int length = 0;
    const uint8_t* payload = nullptr;  // nullptr when the payload was not read
  };

  ExtIoFrameReader() : payload_(kExtIoMaxPayload) {}

  // Takes n bytes; calls onFrame(const Frame&) for each complete frame.
  template <typename OnFrame>
  void feed(const uint8_t* bytes, size_t n, OnFrame&& onFrame);

  // True between a frame's type byte and its last payload byte.
  bool midFrame() const { return state_ != State::Sync; }

 private:
  enum class State { Sync, Header, Payload };
  enum class Header { Invalid, WithoutPayload, WithPayload };
  // The header is complete: its length, and whether a payload follows.
  Header headerDone();

  State state_ = State::Sync;
  Frame frame_;
  uint8_t header_[5] = {};  // sub-type and the four length digits
  size_t headerLen_ = 0;
  std::vector<uint8_t> payload_;
  int got_ = 0;
};

template <typename OnFrame>
void ExtIoFrameReader::feed(const uint8_t* bytes, size_t n, OnFrame&& onFrame) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    switch (state_) {
      case State::Sync:
        if (b < 15) {
          frame_ = Frame{};
          frame_.type = b;
          headerLen_ = 0;
          state_ = State::Header;
        }
        break;
      case State::Header: {
        header_[headerLen_++] = b;
        if (headerLen_ < sizeof header_) break;
        state_ = State::Sync;
        const Header h = headerDone();
        if (h == Header::Invalid) break;
        if (h == Header::WithPayload) {
          if (frame_.length > 0) {
            state_ = State::Payload;
            got_ = 0;
            break;
          }
          frame_.payload = payload_.data();
        }
        onFrame(static_cast<const Frame&>(frame_));
        break;
      }
      case State::Payload: {
        const size_t take = std::min(n - i, static_cast<size_t>(frame_.length - got_));
        std::copy(bytes + i, bytes + i + take, payload_.begin() + got_);
        got_ += static_cast<int>(take);
        i += take - 1;
        if (got_ < frame_.length) break;
        frame_.payload = payload_.data();
        state_ = State::Sync;
        onFrame(static_cast<const Frame&>(frame_));
        break;
      }
    }
  }
}

}  // namespace varno
