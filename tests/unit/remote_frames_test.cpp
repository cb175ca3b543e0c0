// The remote pair's frames byte by byte, the handshake counters, the frame
// reader's length rules and what each side does with a received frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "main/setup.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/compress.h"
#include "remote/frame_reader.h"
#include "remote/frames.h"
#include "remote/handshake.h"
#include "remote/peer_io.h"
#include "remote/receive.h"
#include "remote/screen_stream.h"
#include "station/peer_frames.h"
#include "tests/support/screen_sized_allocations.h"
#include "tests/support/remote_station.h"
#include "ui/display_lock.h"

namespace varno::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the string's characters as bytes, with no terminator, so tags and text can be written
// into expected wire images.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in the order given; the expected frames are built as header bytes, then tag,
// then payload.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A station whose peer is one end of a socket pair; the test reads the other end.
struct ConnectedStation : RemoteStation {
  // The station writes to fds[0] and the test reads fds[1], which is made non-blocking so that
  // received() returns what is queued instead of waiting. Setting wsConnected lets the send
  // functions write at all; the test that clears it expects nothing on the wire.
  ConnectedStation() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    works.wsSock = fds[0];
    works.wsConnected = 1;
  }
  // Closes both ends of the pair when the station leaves scope.
  ~ConnectedStation() {
    close(fds[0]);
    close(fds[1]);
  }
  // Drains everything queued on the test's end; the loop stops when recv finds nothing more on the
  // non-blocking socket, so a call right after a send returns all frames sent so far.
  Bytes received() {
    Bytes out;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = recv(fds[1], buf, sizeof buf, 0)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
  }
  int fds[2] = {-1, -1};
};

// Worked headers: 0x82 is a final binary frame, and 46 is the 2-byte tag plus 44 status bytes.
// 0x81 is a final text frame whose four zero bytes are the mask key; the event text is "XY"
// followed by both numbers zero-padded to five digits. For raw audio, 126 means a 16-bit length
// follows: 0x0786 = 1926 = 2 tag + 4 size field + 1920 samples, and 0x00000780 = 1920 is the
// payload size.
TEST(RemoteFrames, LayoutsByteByByte) {
  const std::string status(44, 's');
  const Bytes pass = bytesOf("varnopairkey");
  const Bytes raw(1920, 0x5A);
  struct Case {
    const char* name;
    Bytes built;
    Bytes expected;
  } cases[] = {
      {"44-byte status", shortFrame("ST", reinterpret_cast<const uint8_t*>(status.data()), 44),
       concat({{0x82, 46}, bytesOf("ST"), bytesOf(status)})},
      {"CAT text", shortFrame("CA", reinterpret_cast<const uint8_t*>("FA;"), 3),
       concat({{0x82, 5}, bytesOf("CAFA;")})},
      {"event 12,345", eventFrame(12, 345), concat({{0x81, 12, 0, 0, 0, 0}, bytesOf("XY0001200345")})},
      {"pass word", passWordFrame("varnopairkey"), concat({{0x81, 12, 0, 0, 0, 0}, pass})},
      {"raw audio of 480 frames", audioFrame(raw.data(), 1920),
       concat({{0x82, 126, 0x07, 0x86}, bytesOf("SO"), {0, 0, 0x07, 0x80}, raw})},
  };
  // Each built frame must match byte for byte; the case name identifies which layout failed.
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

// 1706 bytes need four 512-byte chunks. Each chunk is 526 bytes on the wire: 4 header bytes with
// length 0x020A = 522 (2 tag + 4 total + 4 offset + 512 data), then "SP", the 32-bit total 0x06AA
// = 1706 and the 32-bit offset.
TEST(RemoteFrames, SpectrumBlockGoesOutAsFourChunks) {
  ConnectedStation st;
  Bytes block(1706);
  // A pattern that changes with position, so a chunk carrying data from the wrong offset does not
  // pass.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
  sendWebSockSerSpectrFrame(&st.works, block.data(), block.size());
  Bytes wire = st.received();
  ASSERT_EQ(wire.size(), 4u * 526);
  for (uint32_t k = 0; k < 4; ++k) {
    const uint8_t* f = wire.data() + k * 526;
    // Offsets 0, 512, 1024 and 1536 are multiples of 256 below 65536, so only the third offset
    // byte is nonzero: 0, 2, 4, 6.
    const uint32_t offset = k * 512;
    EXPECT_EQ(Bytes(f, f + 14), concat({{0x82, 126, 0x02, 0x0A}, bytesOf("SP"), {0, 0, 0x06, 0xAA},
                                        {0, 0, static_cast<uint8_t>(offset >> 8), 0}}))
        << "chunk " << k;
    // The last chunk holds 1706 - 1536 = 170 data bytes; the other 342 must be zero filler.
    const size_t n = std::min<size_t>(512, block.size() - offset);
    EXPECT_EQ(Bytes(f + 14, f + 14 + n), Bytes(block.begin() + offset, block.begin() + offset + n));
    EXPECT_EQ(Bytes(f + 14 + n, f + 526), Bytes(512 - n, 0)) << "filler of chunk " << k;
  }
}

// 480 frames of 4 bytes each give 1920 payload bytes, plus 10 header bytes (4 length, 2 tag, 4
// size) for 1930 on the wire.
TEST(RemoteFrames, RawAudioPeriodCarriesFourBytesPerFrame) {
  ConnectedStation st;
  st.works.audioCompress = 0;
  st.works.audioPeriod = 480;
  Bytes pcm(1920, 0x11);
  sendWebSockAudioFrame(st.works, pcm.data());
  Bytes wire = st.received();
  ASSERT_EQ(wire.size(), 1930u);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 10), concat({{0x82, 126, 0x07, 0x86}, bytesOf("SO"), {0, 0, 7, 0x80}}));
}

// With wsConnected cleared, none of the senders may write, not even the spectrum sender given a
// null station.
TEST(RemoteFrames, NothingIsSentWhileNoPeerIsConnected) {
  ConnectedStation st;
  st.works.wsConnected = 0;
  const uint8_t data[4] = {1, 2, 3, 4};
  // One full period of samples, since the audio sender takes no length argument.
  Bytes pcm(st.works.audioPeriod * 4);
  sendWebSockStatusFrame(st.works, data, 4);
  sendWebSockCatFrame(st.works, data, 4);
  sendWebSockSerFrame(st.works, data, 4);
  sendWebSockSerParFrame(st.works, data, 4);
  sendWebSockSerSpectrFrame(&st.works, data, 4);
  sendWebSockSerSpectrFrame(nullptr, data, 4);
  sendWebSockEventFrame(st.works, 1, 2);
  sendWebSockAudioFrame(st.works, pcm.data());
  EXPECT_TRUE(st.received().empty());
}

// The radio links and the USB receiver hand their frames to the record's
// sink, which the start-up's defaults make the pair's.
TEST(RemoteFrames, WhatTheRadiosHandOverGoesOutThroughTheRecordsSink) {
  // 300 letters go out as short frames of at most 123 data bytes: 123 + 123 + 54. With the 2-byte
  // tag, 125 is the longest payload whose length still fits the 7-bit field without the 126 or 127
  // escapes.
  Bytes cat(300);
  for (size_t i = 0; i < cat.size(); ++i) cat[i] = static_cast<uint8_t>('a' + i % 26);
  // 200 parameter bytes, of which only the first 123 are expected to be sent.
  const Bytes params(200, 0x33);
  struct Case {
    const char* name;
    std::function<void(Works&)> hand;
    Bytes expected;
  } const cases[] = {
      {"CAT bytes in pieces of one short frame each", [&](Works& w) { catBytesToPeer(w, cat.data(), cat.size()); },
       concat({shortFrame("CA", cat.data(), 123), shortFrame("CA", cat.data() + 123, 123),
               shortFrame("CA", cat.data() + 246, 54)})},
      {"parameter block cut to one short frame",
       [&](Works& w) { extIoParametersToPeer(w, params.data(), params.size()); },
       shortFrame("PA", params.data(), 123)},
      {"spectrum block in chunks", [&](Works& w) { spectrumToPeer(w, cat.data(), cat.size()); },
       chunkFrame("SP", cat.data(), 300, 0)},
  };
  // A fresh station for each case, so the socket holds only that case's frames.
  for (const Case& c : cases) {
    ConnectedStation st;
    c.hand(st.works);
    EXPECT_EQ(st.received(), c.expected) << c.name;
  }
}

// acceptValue must turn the key into this accept value, and clientKey base64-encodes its 16 bytes,
// so this table gives back the same key.
TEST(RemoteHandshake, AcceptValueOfTheRfcExampleKey) {
  EXPECT_EQ(acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const uint8_t random[16] = {0x74, 0x68, 0x65, 0x20, 0x73, 0x61, 0x6d, 0x70,
                              0x6c, 0x65, 0x20, 0x6e, 0x6f, 0x6e, 0x63, 0x65};
  EXPECT_EQ(clientKey(random), "dGhlIHNhbXBsZSBub25jZQ==");
}

// Splits request text into the lines a line reader hands over.
std::vector<std::string> linesOf(const std::string& text) {
  // Each line keeps its '\n', and trailing text without one is still returned: "a\nb" gives "a\n"
  // and "b".
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// The server counts accepted request lines in state and takes the Sec-WebSocket-Key value. Our own
// client's request reaches 8, where done() becomes true; a browser's request reaches only 6, and
// lines ended by '\r' alone form a single line that counts for nothing.
TEST(RemoteHandshake, ServerCountsTheClientsRequest) {
  std::string ours;
  // Our client's request lines are joined and split again, so they pass through the same reader as
  // the other texts.
  for (const std::string& l : clientRequestLines("127.0.0.1", 6666, "dGhlIHNhbXBsZSBub25jZQ==")) ours += l;
  const std::string browser =
      "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:6666\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://x\r\nSec-WebSocket-Version: 13\r\n\r\n";
  struct Case {
    const char* name;
    std::string text;
    int state;
    const char* key;
  } cases[] = {{"our client", ours, 8, "dGhlIHNhbXBsZSBub25jZQ=="},
               {"a browser's request", browser, 6, "dGhlIHNhbXBsZSBub25jZQ=="},
               {"half a request", "GET /chat HTTP/1.1\r\nSec-WebSocket-Key: abc=\n", 2, "abc="},
               {"lines without line feeds do not count", "Sec-WebSocket-Key: abc=\r\r\r\r\r\r\r\r\r", 0, ""}};
  for (const Case& c : cases) {
    ServerHandshake hs;
    // A new handshake for each case, fed line by line in order.
    for (const std::string& line : linesOf(c.text)) hs.takeLine(line);
    EXPECT_EQ(hs.state, c.state) << c.name;
    EXPECT_EQ(hs.done(), c.state >= 8) << c.name;
    EXPECT_EQ(hs.key, c.key) << c.name;
  }
}

// The client counts response lines: a matching accept value reaches 6 and accepted, a different
// value ends in kRefused, and six empty lines reach 6 without acceptance.
TEST(RemoteHandshake, ClientChecksTheAcceptValue) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  std::string right, wrong;
  for (const std::string& l : serverResponseLines(acceptValue(key))) right += l;
  for (const std::string& l : serverResponseLines("AAAAAAAAAAAAAAAAAAAAAAAAAAA=")) wrong += l;
  struct Case {
    const char* name;
    std::string text;
    int state;
    bool accepted;
  } cases[] = {{"right value", right, 6, true},
               {"wrong value", wrong, ClientHandshake::kRefused, false},
               {"no accept line at all", "\r\n\r\n\r\n\r\n\r\n\r\n", 6, false}};
  for (const Case& c : cases) {
    ClientHandshake hs(acceptValue(key));
    // Feeding stops once the handshake is done, so a refused handshake sees none of the lines that
    // follow.
    for (const std::string& line : linesOf(c.text))
      if (!hs.done()) hs.takeLine(line);
    EXPECT_EQ(hs.state, c.state) << c.name;
    EXPECT_EQ(hs.accepted, c.accepted) << c.name;
  }
}

// size is the number of bytes the reader took for the whole frame, header included: 2 + 5 = 7 for
// the short frame, and 2 + 4 mask + 2 = 8 for the text frame. The largest accepted frame is 16-bit
// length 0x1E06 = 7686 (1920 frames × 4 bytes + 2 tag + 4 size) plus its 4 header bytes, 7690; one
// byte more is Malformed. Lengths the data cannot hold give Malformed, and data that ends early
// gives Closed.
TEST(RemoteFrameReader, LengthRules) {
  struct Case {
    const char* name;
    Bytes wire;
    FrameRead result;
    size_t size;
  } cases[] = {
      {"short binary", concat({{0x82, 5}, bytesOf("CAFA;")}), FrameRead::Ok, 7},
      {"text with its mask key", concat({{0x81, 2, 0, 0, 0, 0}, bytesOf("ab")}), FrameRead::Ok, 8},
      {"16-bit length", concat({{0x82, 126, 0, 4}, bytesOf("SPxy")}), FrameRead::Ok, 8},
      {"32-bit length", concat({{0x82, 127, 0, 0, 0, 4}, bytesOf("xy")}), FrameRead::Ok, 8},
      {"binary too short for its tag", {0x82, 1, 0, 0}, FrameRead::Malformed, 0},
      {"16-bit length beyond the buffer", {0x82, 126, 0xFF, 0xFF}, FrameRead::Malformed, 0},
      {"32-bit length beyond the buffer", {0x82, 127, 0x7F, 0xFF, 0xFF, 0xFF}, FrameRead::Malformed, 0},
      {"32-bit length below the header", {0x82, 127, 0, 0, 0, 1}, FrameRead::Malformed, 0},
      {"frame cut short", {0x82, 10, 'C', 'A', 1}, FrameRead::Closed, 0},
      {"largest frame that fits: raw audio of 1920 frames", concat({{0x82, 126, 0x1E, 0x06}, Bytes(7686, 7)}),
       FrameRead::Ok, 7690},
      {"one byte more", concat({{0x82, 126, 0x1E, 0x07}, Bytes(7687, 7)}), FrameRead::Malformed, 0},
  };
  // A fresh Frame per case; a read that is not Ok must leave its size at 0.
  for (const Case& c : cases) {
    MemorySource in(c.wire.data(), c.wire.size());
    Frame f;
    EXPECT_EQ(readFrame(in, f), c.result) << c.name;
    EXPECT_EQ(f.size, c.size) << c.name;
  }
}

// Reads exactly one frame from the wire image and fails the test unless it is Ok.
Frame frameOf(const Bytes& wire) {
  MemorySource in(wire.data(), wire.size());
  Frame f;
  EXPECT_EQ(readFrame(in, f), FrameRead::Ok);
  return f;
}

// The server's session once the peer has given the pass word.
ServerSession authenticatedSession() {
  // Sets the flag directly, so the later tests can send frames without first sending the pass
  // word.
  ServerSession s;
  s.authenticated = true;
  return s;
}

// An "FB" chunk as a peer could send it, any size and offset.
Bytes chunk(uint32_t total, uint32_t offset) {
  // 16-bit length 0x020A = 522 covers the tag, the two 32-bit fields and 512 data bytes; the data
  // is always 512 bytes of 0xAB, whatever total and offset say.
  auto be32 = [](uint32_t v) { return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; };
  return concat({{0x82, 126, 0x02, 0x0A}, bytesOf("FB"), be32(total), be32(offset), Bytes(512, 0xAB)});
}

// Only a text frame whose payload equals the pass word sets wsConnected and continues. A different
// word or a prefix gives WrongPassWord, and a binary frame first ends the connection.
TEST(RemoteServer, FirstMessageMustBeThePassWord) {
  struct Case {
    const char* name;
    Bytes wire;
    Verdict verdict;
    int connected;
  } cases[] = {
      {"right pass word", passWordFrame("varnopairkey"), Verdict::Continue, 1},
      {"masked right pass word", concat({{0x81, 12, 1, 2, 3, 4}, [] {
                                           Bytes p = bytesOf("varnopairkey");
                                           // XORs byte i with 1 + i % 4, the same repeating key 1,
                                           // 2, 3, 4 as in the header, so the server must unmask
                                           // to find the pass word.
                                           for (size_t i = 0; i < p.size(); ++i) p[i] ^= static_cast<uint8_t>(1 + i % 4);
                                           return p;
                                         }()}),
       Verdict::Continue, 1},
      {"wrong pass word", passWordFrame("varnopairkez"), Verdict::WrongPassWord, 0},
      {"a prefix of it", passWordFrame("varnopair"), Verdict::WrongPassWord, 0},
      {"a binary frame first", concat({{0x82, 5}, bytesOf("CAFA;")}), Verdict::Close, 0},
  };
  for (const Case& c : cases) {
    RemoteStation st;
    ServerSession session;
    EXPECT_EQ(serverFrame(st.works, frameOf(c.wire), session), c.verdict) << c.name;
    EXPECT_EQ(st.works.wsConnected.load(), c.connected) << c.name;
  }
}

// The match is exact over the full length and case-sensitive: one byte short, one byte long, empty
// or with a changed first letter, the text fails.
TEST(RemoteServer, PassWordComparison) {
  struct Case {
    const char* text;
    bool match;
  } cases[] = {{"varnopairkey", true}, {"varnopairke", false}, {"varnopairkeyy", false}, {"", false},
               {"Varnopairkey", false}};
  for (const Case& c : cases)
    EXPECT_EQ(passWordMatches("varnopairkey", reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)),
              c.match)
        << c.text;
}

TEST(RemoteServer, FramesAfterThePassWord) {
  // 800 × 480 pixels of 4 bytes = 1,536,000; offset screen - 512 places the last 512 bytes exactly
  // at the end.
  const uint32_t screen = 800 * 480 * 4;
  struct Case {
    const char* name;
    Bytes wire;
    Verdict verdict;
  } cases[] = {
      {"text length byte disagrees with the content", {0x81, 126, 0, 2, 'X', 'Y'}, Verdict::Close},
      {"unknown short tag", concat({{0x82, 4}, bytesOf("QQ"), {1, 2}}), Verdict::Continue},
      {"unknown long tag", concat({{0x82, 126, 0, 4}, bytesOf("QQ"), {1, 2}}), Verdict::Continue},
      {"spectrum", chunkFrame("SP", Bytes(512).data(), 10, 0), Verdict::Continue},
      {"event", eventFrame(1, 2), Verdict::Continue},
      {"unknown type", concat({{0x88, 4}, bytesOf("CA"), {1, 2}}), Verdict::Continue},
      {"image chunk in the buffer", chunk(screen, screen - 512), Verdict::Continue},
      {"image larger than the screen is dropped", chunk(screen + 1, 0), Verdict::Continue},
      {"offset beyond the image is dropped", chunk(4096, 4096), Verdict::Continue},
      {"offset beyond the screen is dropped", chunk(screen, 0x7FFFFFF0), Verdict::Continue},
      {"image chunk shorter than its data is dropped",
       concat({{0x82, 126, 0, 20}, bytesOf("FB"), {0, 0, 4, 0}, {0, 0, 0, 0}, Bytes(10, 1)}), Verdict::Continue},
  };
  // A fresh station and authenticated session per case. Apart from the text frame whose 16-bit
  // length disagrees with its content, which closes the connection, every frame, including dropped
  // image chunks, lets the connection go on.
  for (const Case& c : cases) {
    RemoteStation st;
    ServerSession session = authenticatedSession();
    EXPECT_EQ(serverFrame(st.works, frameOf(c.wire), session), c.verdict) << c.name;
  }
}

// Frames that do not fit where they go are left out, the connection goes on,
// and each run of them is logged once, on either side of the pair.
TEST(RemoteReceivers, FramesThatDoNotFitAreDroppedAndLoggedOncePerRun) {
  // The period is set to 240 frames, so 240 × 4 = 960 bytes fit and 964 do not; 964 + 10 header
  // bytes gives the logged frame size of 974.
  Bytes fits(960, 1), tooBig(964, 1);
  Bytes lying = audioFrame(fits.data(), 100);
  // Byte 9 is the low byte of the 32-bit size field (bytes 6 to 9), raised from 100 to 200 while
  // the 110-byte frame still carries 100.
  lying[9] = 200;  // claims more than the frame carries
  const uint32_t screen = 800 * 480 * 4;
  struct Case {
    const char* name;
    Bytes doesNotFit;
    Bytes fits;
    const char* logged;
    const char* runEnded;
  } cases[] = {
      {"raw audio beyond the period", audioFrame(tooBig.data(), 964), audioFrame(fits.data(), 960),
       "does not fit (frame 974, period 960 bytes)", "3 audio frames that did not fit dropped"},
      {"audio longer than its frame", lying, audioFrame(fits.data(), 960), "does not fit (frame 110",
       "3 audio frames that did not fit dropped"},
      {"image beyond the screen", chunk(screen + 512, screen), chunk(screen, 0), "out of bounds",
       "3 screen image chunks that did not fit dropped"},
  };
  // Each case runs on the server and on the client. The order is three misfits, one fitting frame,
  // then one misfit: the first frame of each run is logged, giving 2, and the fitting frame ends
  // the first run, whose count of 3 is logged.
  for (const Case& c : cases) {
    for (bool client : {false, true}) {
      RemoteStation st;
      st.setup.EnableWrite = '1';
      st.works.audioReady = 1;
      st.works.audioCompress = 0;
      st.works.audioPeriod = 240;
      ServerSession server = authenticatedSession();
      ClientSession clientSession;
      const auto receive = [&](const Bytes& wire) {
        return client ? clientFrame(st.works, frameOf(wire), clientSession)
                      : serverFrame(st.works, frameOf(wire), server);
      };
      plat::LogCapture log;
      for (const Bytes* wire : {&c.doesNotFit, &c.doesNotFit, &c.doesNotFit, &c.fits, &c.doesNotFit})
        EXPECT_EQ(receive(*wire), Verdict::Continue) << c.name << (client ? " (client)" : " (server)");
      EXPECT_EQ(log.count(c.logged), 2u) << c.name << (client ? " (client)" : " (server)");
      EXPECT_TRUE(log.contains(c.runEnded)) << c.name << (client ? " (client)" : " (server)");
    }
  }
}

// Raw audio of every period the setup allows goes out as one frame that the
// other side reads and plays, server and client alike.
TEST(RemoteAudioFrames, RawAudioOfEveryPeriodCrossesThePair) {
  // Periods run from 240 to 1920 frames; at 1920 the frame is 10 + 7680 = 7690 bytes, the largest
  // the frame reader accepts.
  for (int multiplier = 1; multiplier <= 8; ++multiplier) {
    const std::string setup = "Multiplier: " + std::to_string(multiplier) + "\nAudioCompress: 0\n";
    ConnectedStation sender;
    applySetupText(sender.works, setup);
    const size_t period = static_cast<size_t>(multiplier) * 240;
    ASSERT_EQ(sender.works.audioPeriod, static_cast<int>(period));
    Bytes pcm(period * 4);
    // Multiplying by 13 makes neighbouring bytes differ, so shifted or reordered samples show.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 13);
    sendWebSockAudioFrame(sender.works, pcm.data());
    const Bytes wire = sender.received();
    ASSERT_EQ(wire.size(), 10 + period * 4) << "period " << period;

    RemoteStation server, client;
    for (RemoteStation* receiver : {&server, &client}) {
      applySetupText(receiver->works, setup);
      receiver->setup.EnableWrite = '1';
      receiver->works.audioReady = 1;
    }
    plat::LogCapture log;
    MemorySource in(wire.data(), wire.size());
    Frame f;
    ASSERT_EQ(readFrame(in, f), FrameRead::Ok) << "period " << period;
    // After the 10 header bytes, the payload must be exactly the samples sent.
    EXPECT_EQ(Bytes(f.bytes + 10, f.bytes + f.size), pcm) << "period " << period;
    ServerSession session = authenticatedSession();
    EXPECT_EQ(serverFrame(server.works, f, session), Verdict::Continue) << "period " << period;
    ClientSession clientSession;
    EXPECT_EQ(clientFrame(client.works, f, clientSession), Verdict::Continue) << "period " << period;
    // Neither receiver may log an error about the audio frame's size for any period.
    EXPECT_FALSE(log.contains("audio frame of", plat::LogLevel::Err)) << "period " << period;
  }
}

// The screen stream makes each image in buffers kept from image to image:
// screen-sized blocks freed after every image stay with the allocator, and the
// station's resident size would climb in steps.
TEST(RemoteScreen, StreamMakesImagesWithoutNewScreenSizedBuffers) {
  // The count comes from the test's replaced operator new; under a sanitizer that replacement is
  // not in effect, so the test is skipped.
  if (!kCountsAllocations) GTEST_SKIP() << "the sanitizer owns operator new";
  ConnectedStation st;
  st.works.jpegQuality = 80;
  startScreenStream(st.works);
  Bytes wire;
  // Reads chunks until the last one of an image: its offset within 512 bytes of the total.
  const auto nextImage = [&] {
    // Up to 300 ticks of 10 ms each; returns false if no image ends within that time.
    for (int i = 0; i < 300; ++i) {
      screenStreamTick();
      plat::sleepMs(10);
      const Bytes more = st.received();
      wire.insert(wire.end(), more.begin(), more.end());
      while (wire.size() >= 526) {
        // Each chunk is 526 bytes, with the image total at bytes 6 to 9 and the chunk offset at
        // bytes 10 to 13; the chunk whose 512 bytes reach the total ends the image.
        const uint32_t total = bigEndian32(wire.data() + 6), offset = bigEndian32(wire.data() + 10);
        wire.erase(wire.begin(), wire.begin() + 526);
        if (offset + 512 >= total) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(nextImage());
  // Counted only after the first image, so buffers made for it do not count; each of the three
  // following images must be made without a new screen-sized block.
  const size_t before = screenSizedAllocations;
  for (uint8_t shade : {0x20, 0x40, 0x60}) {
    {
      // The display lock is held while the top 40 rows change, so the stream never encodes a
      // half-written picture, and each following image differs from the one before.
      DisplayLock lock(displayMutex);
      std::fill(st.screen.screen.begin(), st.screen.screen.begin() + 800 * 4 * 40, shade);
    }
    EXPECT_TRUE(nextImage());
  }
  stopScreenStream();
  EXPECT_EQ(screenSizedAllocations - before, 0u);
}

// Sends a whole image block to a receiving station chunk by chunk.
void receiveImage(Works& works, const Bytes& block) {
  // One authenticated session for the whole image; offsets step by 512, and the last chunk may be
  // partial.
  ServerSession session = authenticatedSession();
  for (uint32_t offset = 0; offset < block.size(); offset += 512)
    ASSERT_EQ(serverFrame(works, frameOf(chunkFrame("FB", block.data(), block.size(), offset)), session),
              Verdict::Continue);
}

void paintScene(MemoryScreen& s) {
  // Smooth ramps: the first value goes from 0 to 254 across x (799 × 255 / 800), the second from 0
  // to 254 down y, and the third is 40 on the left half and 200 on the right, so JPEG error stays
  // small.
  for (uint32_t y = 0; y < s.fb.height; ++y)
    for (uint32_t x = 0; x < s.fb.width; ++x) storePixel(s.at(x, y), 4, (x * 255) / 800, (y * 255) / 480, x < 400 ? 40 : 200);
}

TEST(RemoteScreen, ImageOfTheScreensSizeIsRawPixelsAnyOtherIsJpeg) {
  RemoteStation sender;
  paintScene(sender.screen);
  // The back buffer's size is the screen's size, so this block is taken as raw pixels.
  const Bytes raw = sender.screen.back;

  RemoteStation rawReceiver;
  receiveImage(rawReceiver.works, raw);
  EXPECT_EQ(rawReceiver.screen.screen, raw);
  // The received image goes to the screen only; the station's own background stays zero.
  EXPECT_EQ(rawReceiver.screen.background, Bytes(raw.size(), 0)) << "the station's own picture stays";

  Bytes jpeg(raw.size());
  int size = static_cast<int>(jpeg.size());
  sender.works.jpegQuality = 90;
  ASSERT_TRUE(Compress(sender.works, jpeg.data(), &size));
  // A JPEG as large as the screen would be taken as raw pixels, so it must be smaller.
  ASSERT_LT(size, static_cast<int>(raw.size()));
  jpeg.resize(size);
  RemoteStation jpegReceiver;
  receiveImage(jpegReceiver.works, jpeg);
  int worst = 0;
  // Only the first three bytes of each pixel are compared; each may differ by at most 24 after
  // JPEG.
  for (size_t i = 0; i < raw.size(); i += 4)
    for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(raw[i + c] - jpegReceiver.screen.screen[i + c]));
  EXPECT_LE(worst, 24);
  EXPECT_EQ(jpegReceiver.screen.background, Bytes(raw.size(), 0)) << "no JPEG bytes painted as pixels";
}

TEST(RemoteClient, MirrorsTheServersScreenFromItsFirstWholeImage) {
  RemoteStation server;
  paintScene(server.screen);
  Bytes jpeg(server.screen.back.size());
  int size = static_cast<int>(jpeg.size());
  server.works.jpegQuality = 80;
  ASSERT_TRUE(Compress(server.works, jpeg.data(), &size));
  jpeg.resize(size);

  RemoteStation client;
  ClientSession session;
  for (uint32_t offset = 0; offset < jpeg.size(); offset += 512) {
    // The flag must stay 0 while any chunk of the image is still missing, and turn to 1 only after
    // the last one.
    EXPECT_EQ(client.works.showsPeerScreen.load(), 0) << "not before the whole image is in";
    ASSERT_EQ(clientFrame(client.works, frameOf(chunkFrame("FB", jpeg.data(), jpeg.size(), offset)), session),
              Verdict::Continue);
  }
  EXPECT_EQ(client.works.showsPeerScreen.load(), 1);
  EXPECT_NE(client.screen.screen, Bytes(client.screen.screen.size(), 0));
  EXPECT_EQ(client.screen.background, Bytes(client.screen.background.size(), 0));
}

// 3000 bytes is not the screen's size, so the block is treated as JPEG; it fails to decode and the
// 0x33 screen must stay as it was.
TEST(RemoteScreen, BrokenJpegLeavesTheScreenAsItWas) {
  RemoteStation st;
  std::fill(st.screen.screen.begin(), st.screen.screen.end(), 0x33);
  std::fill(st.screen.back.begin(), st.screen.back.end(), 0x33);
  Bytes garbage(3000, 0x5A);
  plat::LogCapture log;
  receiveImage(st.works, garbage);
  EXPECT_EQ(st.screen.screen, Bytes(st.screen.screen.size(), 0x33));
  EXPECT_TRUE(log.contains("could not be decoded", plat::LogLevel::Err));
}

// A CA payload goes to catFD and an ST payload into remoteCmd. A text frame with a 16-bit length
// continues here, although the server closes on the same frame.
TEST(RemoteClient, FramesItActsOn) {
  RemoteStation st;
  int cat[2];
  ASSERT_EQ(pipe(cat), 0);
  st.works.catFD = cat[1];
  struct Case {
    const char* name;
    Bytes wire;
    Verdict verdict;
  } cases[] = {
      {"CAT text", concat({{0x82, 5}, bytesOf("CAFA;")}), Verdict::Continue},
      {"status text", concat({{0x82, 6}, bytesOf("STabcd")}), Verdict::Continue},
      {"text frame with a 16-bit length", {0x81, 126, 0, 2, 'X', 'Y'}, Verdict::Continue},
  };
  ClientSession session;
  for (const Case& c : cases) EXPECT_EQ(clientFrame(st.works, frameOf(c.wire), session), c.verdict) << c.name;
  char got[8] = {};
  // Only the single CA frame wrote to the pipe, so exactly its 3 bytes are read back.
  ASSERT_EQ(read(cat[0], got, sizeof got), 3);
  EXPECT_STREQ(got, "FA;");
  EXPECT_STREQ(st.works.remoteCmd, "abcd");
  close(cat[0]);
  close(cat[1]);
}

// The client's frame buffer is reused from frame to frame: a parameter record
// shorter than the one before must not pick up the earlier frame's bytes.
TEST(RemoteClient, ParametersAreDecodedFromTheBytesReceivedOnly) {
  RemoteStation st;
  Bytes earlier(20, 0);
  earlier[9] = 0xC5;  // in a parameter record: transmitting, mode 5
  const Bytes params = {0x00, 0x0, 0x0, 0xD, 0x6, 0xB, 0x0, 0xF, 0x0};  // receive, 14070000 Hz in hex digits
  const Bytes wire =
      concat({shortFrame("CA", earlier.data(), earlier.size()), shortFrame("PA", params.data(), params.size())});
  // Both frames are read into the same Frame, so the 9-byte PA record lands where the 20-byte CA
  // frame was read.
  MemorySource in(wire.data(), wire.size());
  Frame f;
  ClientSession session;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(readFrame(in, f), FrameRead::Ok);
    ASSERT_EQ(clientFrame(st.works, f, session), Verdict::Continue);
  }
  // Byte 9 lies beyond the 9 bytes the PA record carries; a zero there shows that the earlier
  // frame's 0xC5 was not read.
  EXPECT_EQ(st.trx.values[kTrxTx], 0) << "transmit flag from bytes the server never sent";
  EXPECT_EQ(st.trx.values[kTrxMode], 0) << "mode from bytes the server never sent";
  EXPECT_EQ(st.trx.values[kTrxFreq], 14070000) << "the frequency the record carries";
}

}  // namespace
}  // namespace varno::test
