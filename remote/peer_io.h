#pragma once
// Reading from the remote peer. Frame parsing reads through ByteSource so that
// the same code runs on a socket and, in the fuzz targets, on a byte buffer.
// The socket reader sleeps on the socket and on the station's run flag, and
// gives up when the station stops, when a deadline passes, or when the peer closes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "station/run_flag.h"

struct sockaddr_in;

namespace varno {

struct Works;

// Both sides read handshake lines of up to this many bytes.
constexpr size_t kMaxHandshakeLine = 1024;
// A peer that stops reading holds a sending thread at most this long.
constexpr unsigned kSendTimeLimitMs = 2000;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills all n bytes; false at end of stream, on an error or when the reader gives up.
  virtual bool readExact(uint8_t* out, size_t n) = 0;
};

// Bytes from memory (fuzz targets and tests).
class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool readExact(uint8_t* out, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A connected socket with a small read buffer shared by the handshake's line
// reader and the frame reader, so that nothing the peer sent early is lost.
class SocketReader final : public ByteSource {
 public:
  // Waits for the peer sleep on the socket and on the run flag.
  SocketReader(int fd, RunFlag& running) : fd_(fd), running_(running), wakeup_(running) {}

  // 0 = no deadline; otherwise reads fail once the monotonic clock passes it.
  void setDeadlineMs(uint64_t deadline) { deadline_ = deadline; }

  enum class Line { Complete, Partial, End };
  // Up to maxBytes bytes through the next line feed. Complete: the line ends
  // in a line feed; Partial: maxBytes were read without one; End: the stream
  // ended or failed before any byte.
  Line readLine(std::string& line, size_t maxBytes);
  bool readExact(uint8_t* out, size_t n) override;
  // errno of the last failed read (0 when the peer closed or a deadline passed).
  int lastError() const { return error_; }

 private:
  bool fill();

  int fd_;
  const RunFlag& running_;
  RunFlag::Wakeup wakeup_;
  uint64_t deadline_ = 0;
  int error_ = 0;
  uint8_t buf_[4096];
  size_t start_ = 0, end_ = 0;
};

// Writes all n bytes to a socket, counting them in written; false on failure
// (no SIGPIPE: a vanished peer is an ordinary failure).
bool writeBytes(int fd, const uint8_t* bytes, size_t n, size_t& written);
bool writeText(int fd, const std::string& text);

// A new IPv4 stream socket, -1 on failure (errno tells why).
int openTcpSocket();
// Connects within timeMs, giving up early when the station stops; false on
// failure. The socket stays blocking for the writes that follow.
bool connectWhileRunning(int fd, const sockaddr_in& addr, RunFlag& running, uint64_t timeMs);

// The connected socket becomes the station's peer: every sender writes to it
// from now on, each frame goes out at once (no Nagle delay), and a peer that
// stops reading holds a sender at most kSendTimeLimitMs.
void attachPeer(Works& works, int fd);
// Ends the connection: clears wsConnected and wsSock and closes the socket
// once no sender is writing to it. False when the close failed.
bool detachPeer(Works& works, int fd);

}  // namespace varno
