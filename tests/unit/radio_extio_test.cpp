// The EXT IO link's frame reader and record keeping: length digits, frame
// sync, the parameter record's field rules, the spectrum line, the rotation
// for the remote peer and the carrier commands.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log.h"
#include "radio/serial.h"
#include "radio/trx_params.h"
#include "station/radio_fields.h"
#include "station/station_fields.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Frequency digits as the transceiver sends them: the low four bits of '0'-column characters.
Bytes freqDigits(uint32_t hz) {
  Bytes out;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(0x30 | ((hz >> (4 * i)) & 0xF)));
  return out;
}

// A parameter payload: byte 0, the frequency digits, then the given bytes 9...
Bytes params(uint8_t byte0, uint32_t hz, Bytes rest = {}) {
  Bytes p{byte0};
  Bytes d = freqDigits(hz);
  p.insert(p.end(), d.begin(), d.end());
  p.insert(p.end(), rest.begin(), rest.end());
  return p;
}

// Bytes 9..30 of a full payload, every group present and tagged.
Bytes fullTail() {
  return {0x80 | 0x40 | 0x03,              // 9: tx, mode 3
          0x40 | 0x10 | 0x08 | 0x01,       // 10: volSel 1, bit 3, bit 0
          0x40 | 0x20 | 0x05,              // 11: squelch 5, bit 5
          0x80 | (6 << 3) | 0x04 | 0x02,   // 12: bits 3-6 = 6, bit 2, bits 0-1 = 2
          0x40 | 0x10 | 0x07,              // 13: bit 4, low nibble 7
          0x34,                            // 14: nr 4
          0x30,                            // 15: nb 0 (off)
          0x60 | 0x03, 0x60 | 0x1F, 0x39, 0x60 | 0x0E,  // 16-19
          0x40 | 0x10 | 0x04 | 0x01,       // 20: att 1, an 2, bit 0
          211 + 20,                        // 21: level 20
          33,                              // 22: volume 33 (aux, by volSel)
          0x32, 0x35, 0x38,                // 23-25: pitch 0x258 = 600
          0x3F, 0x3F, 0x3F, 0x3C, 0x3E};   // 26-30: offset -0x32 = -50
}

class ExtIoRecord : public ::testing::Test {
 protected:
  void store(const Bytes& p) { storeParameters(works, static_cast<int>(p.size()), p.data()); }
  int32_t field(int n) {
    TrxParams copy;
    getParameters(works, copy);
    return copy.values[n];
  }

  SimStation station;
  Works& works = station.works();
};

TEST(ExtIoLengthDigits, LeastSignificantFirstWithBothFormsOfTheHighDigits) {
  struct Case {
    const char* wire;
    int length;
  } const cases[] = {
      {"4630", 0x364}, {"?000", 0x00F}, {":000", 0x00A}, {"A000", 0x00A}, {"f100", 0x01F},
      {"0040", 0x400}, {"?\?\?\?", 0xFFFF}, {"G000", -1},   {" 000", -1},    {"00/0", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodeCmdParameters(reinterpret_cast<const uint8_t*>(c.wire)), c.length) << c.wire;
}

struct Seen {
  uint8_t type, subType;
  int length;
  Bytes payload;  // empty when not read
  bool read;
};

std::vector<Seen> readFrames(const Bytes& stream, size_t piece) {
  ExtIoFrameReader reader;
  std::vector<Seen> seen;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const size_t n = std::min(piece, stream.size() - at);
    reader.feed(stream.data() + at, n, [&](const ExtIoFrameReader::Frame& f) {
      seen.push_back({f.type, f.subType, f.length,
                      f.payload ? Bytes(f.payload, f.payload + f.length) : Bytes{}, f.payload != nullptr});
    });
  }
  return seen;
}

TEST(ExtIoFrames, SyncSkipsHighBytesAndFramesSurviveAnySplit) {
  Bytes stream = {0xFF, 0x20, '1', 0x7F};  // noise before the first frame
  const Bytes first = {1, '1', '3', '0', '0', '0', 0xAA, 0x0B, 0xCC};
  const Bytes second = {0, '0', '2', '0', '0', '0', 0x10, 0x11};
  stream.insert(stream.end(), first.begin(), first.end());
  stream.insert(stream.end(), second.begin(), second.end());
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, stream.size()}) {
    std::vector<Seen> seen = readFrames(stream, piece);
    ASSERT_EQ(seen.size(), 2u) << piece;
    EXPECT_EQ(seen[0].type, 1);
    EXPECT_EQ(seen[0].payload, (Bytes{0xAA, 0x0B, 0xCC})) << "a byte below 15 inside a payload is data";
    EXPECT_EQ(seen[1].type, 0);
    EXPECT_EQ(seen[1].payload, (Bytes{0x10, 0x11}));
  }
}

TEST(ExtIoFrames, HeadersWithoutPayloadResynchronise) {
  plat::LogCapture log;
  // Type 1 with sub-type '0' and type 7: their payload is not read, so the
  // next byte below 15 starts a frame even where the sender meant payload.
  const Bytes stream = {1, '0', '2', '0', '0', '0', 7, '7', '0', '0', '0', '0', 1, '1', '1', '0', '0', '0', 0x33};
  std::vector<Seen> seen = readFrames(stream, 3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].read);
  EXPECT_EQ(seen[1].type, 7);
  EXPECT_FALSE(seen[1].read);
  EXPECT_TRUE(seen[2].read);
  EXPECT_EQ(seen[2].payload, Bytes{0x33});
}

TEST(ExtIoFrames, AbsurdLengthIsCutAndBadDigitsDropTheHeader) {
  plat::LogCapture log;
  Bytes stream = {0, '0', 'G', '0', '0', '0'};  // not a length: dropped
  const Bytes huge = {0, '0', '?', '?', '?', '?'};
  stream.insert(stream.end(), huge.begin(), huge.end());
  stream.resize(stream.size() + 1999 + 4, 0x55);  // the cut payload, then spare bytes
  std::vector<Seen> seen = readFrames(stream, 700);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].length, 1999);
  EXPECT_EQ(seen[0].payload.size(), 1999u);
  EXPECT_TRUE(log.contains("----------> 3SERIAL : ERROR dataLength 65535   ?\?\?\?!!!!!!"));
  EXPECT_TRUE(log.contains("bad length digits"));
}

TEST_F(ExtIoRecord, NinePayloadBytesUpdateOnlyTheFrequencyFields) {
  store(params(0x00, 7100000));
  EXPECT_EQ(field(kTrxFreq), 7100000);
  EXPECT_EQ(field(4), 7100000);
  EXPECT_EQ(field(5), 7100000);
  EXPECT_EQ(field(9), 7100000);
  for (int n : {kTrxTx, kTrxMode, kTrxSquelch, kTrxVolume, kTrxPitch, kTrxOffset, kTrxAn}) EXPECT_EQ(field(n), 0) << n;
}

TEST_F(ExtIoRecord, FrequencySlotsFollowVfoSelectAndUpdateBits) {
  store(params(0x00, 7100000));         // slot 0, active 0
  store(params(0x10, 14200000));        // updates slot 1; slot 0 still active
  EXPECT_EQ(field(5), 7100000);
  EXPECT_EQ(field(6), 14200000);
  EXPECT_EQ(field(kTrxFreq), 7100000);
  store(params(0x30, 14200000));        // slot 1 active
  EXPECT_EQ(field(kTrxFreq), 14200000);
  EXPECT_EQ(field(8), 7100000);         // previous frequency
  EXPECT_EQ(field(9), 14200000);
  store(params(0x01, 21000000));        // the third slot
  EXPECT_EQ(field(7), 21000000);
  EXPECT_EQ(field(kTrxFreq), 21000000);
  EXPECT_EQ(field(50), 1);
}

TEST_F(ExtIoRecord, FullPayloadFillsEveryGroup) {
  store(params(0x40 | 0x0C, 3573000, fullTail()));
  struct Expect {
    int field, value;
  } const expected[] = {
      {0, 1},  {51, 3}, {kTrxTx, 1}, {kTrxMode, 3}, {15, 3}, {14, 3}, {kTrxVolSel, 1}, {18, -1}, {19, 1}, {20, 1},
      {22, 1}, {kTrxSquelch, 5}, {48, 1}, {49, 0}, {24, 1}, {26, 2}, {27, 6}, {31, 0}, {32, 1}, {25, 7},
      {28, 7 + 5}, {kTrxNr, 4}, {kTrxNb, -1}, {33, 4}, {34, 32}, {35, 10}, {36, 4}, {37, 3}, {kTrxAtt, 1},
      {kTrxLp, -1}, {kTrxAn, 2}, {41, 1}, {kTrxLevel, 20}, {43, 33}, {42, 0}, {kTrxPitch, 600}, {kTrxOffset, -50},
  };
  for (const Expect& e : expected) EXPECT_EQ(field(e.field), e.value) << "field " << e.field;
}

TEST_F(ExtIoRecord, ZeroKeepsASettingOffWithItsLastLevel) {
  struct Case {
    uint8_t volSel;  // byte 10 bits 4-5
    uint8_t first;   // first volume received (0: none before)
    int field;
    int32_t afterZero;
  } const cases[] = {
      {0, 40, kTrxVolume, -40}, {0, 0, kTrxVolume, 50}, {1, 0, kTrxVolume + 1, 50},
      {2, 0, kTrxVolume + 2, 5}, {3, 7, kTrxVolume + 2, -7},
  };
  for (const Case& c : cases) {
    SimStation fresh;
    Works& w = fresh.works();
    auto volume = [&](uint8_t v) {
      Bytes tail = {0x00, static_cast<uint8_t>(0x40 | (c.volSel << 4)), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, v};
      Bytes p = params(0, 7100000, tail);
      storeParameters(w, static_cast<int>(p.size()), p.data());
    };
    if (c.first) volume(c.first);
    volume(0);
    TrxParams copy;
    getParameters(w, copy);
    EXPECT_EQ(copy.values[c.field], c.afterZero) << "volSel " << int(c.volSel) << " first " << int(c.first);
    volume(0);  // staying off keeps the level, as off
    getParameters(w, copy);
    EXPECT_EQ(copy.values[c.field], -std::abs(c.afterZero));
  }
}

TEST_F(ExtIoRecord, GroupsNeedTheirWholeLengthAndTheirTags) {
  Bytes p = params(0, 7100000, fullTail());
  p.resize(13);  // bytes 12-13 need length > 13
  store(p);
  EXPECT_EQ(field(kTrxSquelch), 5);
  EXPECT_EQ(field(24), 0);
  EXPECT_EQ(field(28), 0);

  Bytes untagged = params(0, 7100000, fullTail());
  untagged[9] &= 0x7F;   // byte 9 without bit 7
  untagged[11] = 0x85;   // squelch byte not tagged 01
  untagged[14] = 0x24;   // nr byte without high nibble 3
  untagged[20] = 0x10;
  SimStation fresh;
  storeParameters(fresh.works(), static_cast<int>(untagged.size()), untagged.data());
  TrxParams copy;
  getParameters(fresh.works(), copy);
  EXPECT_EQ(copy.values[kTrxTx], 0);
  EXPECT_EQ(copy.values[kTrxSquelch], 0);
  EXPECT_EQ(copy.values[kTrxNr], 0);
  EXPECT_EQ(copy.values[kTrxAtt], 0);
  EXPECT_EQ(copy.values[kTrxPitch], 600);  // untagged groups do not stop the others
}

TEST_F(ExtIoRecord, SpectrumLineHoldsTheBinsPresentAndZeroBeyond) {
  PlotBuffers plots{};
  works.plotBufs = &plots;
  auto bins = [&] {
    std::vector<float> line(kSpectrumBins);
    std::memcpy(line.data(), plots.plot2, sizeof(float) * kSpectrumBins);
    return line;
  };
  Bytes full(1024, 192 - 110);
  full[85] = 192 - 40;
  full[938] = 200;
  full[939] = 255;  // past the last bin
  storeFFT(works, static_cast<int>(full.size()), full.data());
  std::vector<float> line = bins();
  EXPECT_FLOAT_EQ(line[0], -40.0f);
  EXPECT_FLOAT_EQ(line[1], -110.0f);
  EXPECT_FLOAT_EQ(line[853], 8.0f);

  Bytes shortLine(100, 192 - 90);
  storeFFT(works, static_cast<int>(shortLine.size()), shortLine.data());
  line = bins();
  EXPECT_FLOAT_EQ(line[14], -90.0f);  // payload byte 99
  EXPECT_FLOAT_EQ(line[15], 0.0f);
  EXPECT_FLOAT_EQ(line[853], 0.0f);
}

TEST(ExtIoSpectrum, RotationPutsTheOperatingFrequencyInPlace) {
  Bytes payload(1024);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 251);
  struct Case {
    int mode, pitch, offset, length;
    int firstByte;  // payload byte at the start of the block (-1: zero filler)
    int sent;
  } const cases[] = {
      {1, 600, 0, 1024, 85, 854},         // no shift: the bins start the block
      {4, 600, 0, 1024, 82, 854},         // CW: (int)(600 * -0.005333) = -3
      {6, 600, 0, 1024, 88, 854},
      {1, 0, -20000, 1024, 1024 - 21, 854},  // 85 - 106.66 -> -21: wraps to the end
      {1, 0, -500000, 1024, (1024 * 3 - 2581) % 1024, 854},  // far offsets wrap too
      {1, 0, 0, 100, 85, 0},              // shorter than 170: nothing to send
      {1, 0, 0, 1999, 85, 1024},          // never more than the block
  };
  for (const Case& c : cases) {
    TrxParams p;
    p.values[kTrxMode] = c.mode;
    p.values[kTrxPitch] = c.pitch;
    p.values[kTrxOffset] = c.offset;
    uint8_t out[kSpectrumBlock];
    Bytes data = payload;
    data.resize(static_cast<size_t>(c.length), 0x77);
    EXPECT_EQ(rotateSpectrum(p, data.data(), c.length, out), c.sent) << c.mode << " " << c.offset;
    EXPECT_EQ(out[0], data[static_cast<size_t>(c.firstByte)]) << c.mode << " " << c.offset;
    EXPECT_EQ(out[1024 - c.firstByte], data[0]) << "wraps to byte 0 after byte 1023";
  }
}

// The station's end of a socket pair stands in for the port.
class CarrierControl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    close(fds[0]);
    close(fds[1]);
  }
  std::string sent() {
    char buf[64] = {};
    shortReadTimeout();
    ssize_t n = read(fds[1], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  void shortReadTimeout() {
    struct timeval tv {0, 1000};
    setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  int fds[2];
  SimStation station;
  Works& works = station.works();
};

TEST_F(CarrierControl, TuneBitsSendTheirCommandAndMoveOn) {
  works.autoTuneMode = 0x01 | 0x20;
  carrierControl(works, fds[0]);
  EXPECT_EQ(sent(), "TU120;TX2;");
  EXPECT_EQ(works.autoTuneMode.load(), 0x01 | 0x40);
  works.autoTuneMode = 0x01 | 0x04;
  carrierControl(works, fds[0]);
  EXPECT_EQ(sent(), "RX;");
  EXPECT_EQ(works.autoTuneMode.load(), 0x01 | 0x08);
  carrierControl(works, fds[0]);
  EXPECT_EQ(sent(), "");
}

TEST_F(CarrierControl, TestTransmissionKeyBits) {
  struct Case {
    uint8_t anFlags;
    const char* sent;
    uint8_t after;
    int txHoldoff;
  } const cases[] = {
      {0x01, "RX;", 0x00, 30},  {0x03, "TU120;TX2;", 0x02, 0}, {0x33, "TU120;TX2;", 0x32, 0},
      {0x13, "", 0x13, 0},      {0x23, "", 0x23, 0},            {0x02, "", 0x02, 0},
  };
  for (const Case& c : cases) {
    works.anFlags = c.anFlags;
    works.txHoldoff = 0;
    carrierControl(works, fds[0]);
    EXPECT_EQ(sent(), c.sent) << std::hex << int(c.anFlags);
    EXPECT_EQ(works.anFlags.load(), c.after) << std::hex << int(c.anFlags);
    EXPECT_EQ(works.txHoldoff.load(), c.txHoldoff);
  }
}

}  // namespace
}  // namespace varno::test
