#pragma once
// The CAT port worker: finds the transceiver's CAT device among the USB serial
// devices "/dev/TAVOCAT*" (identity query "DT;", answer "DT001;"), reads its
// text CAT messages, each ending in ';', and passes every complete message to
// the remote peer. Every end of the worker marks the CAT function failed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace varno {

struct Works;

constexpr size_t kCatMessageMax = 200;  // a message this long without ';' is dropped
constexpr int kCatIdleMs = 5;           // the run flag is looked at this often on an idle line

// 1 while the worker holds an open device.
extern std::atomic<int> status_cat;
// Held while the port is closed, and by whoever else writes to works.catFD (the
// remote peer's CAT text), so that no write lands on a closed or reused descriptor.
extern std::mutex catPortMutex;

// The worker thread: runs while works.running and the setup flag EnableCAT is '1'.
void Cat(Works& works);
// Closes the port and marks the CAT function failed (error 20, remoteRestart, EnableCAT '0').
void ExitCAT(Works& works);
// Finds the transceiver's CAT device, trying the matches from the last to the
// first: 0 with works.catFD open on it, -1 when none answers.
int VerifyCAT(Works& works);

// Cuts a byte stream into messages ending in ';'.
class CatMessageSplitter {
 public:
  // Takes one byte; calls onMessage(const char* text, size_t length) with the
  // ';' included when it completes a message. 200 bytes without ';' are dropped.
  template <typename OnMessage>
  void feed(char c, OnMessage&& onMessage) {
    buffer_[length_++] = c;
    if (c == ';') {
      buffer_[length_] = '\0';
      onMessage(static_cast<const char*>(buffer_), length_);
      length_ = 0;
    } else if (length_ == kCatMessageMax) {
      length_ = 0;
      ++dropped_;
    }
  }
  size_t dropped() const { return dropped_; }

 private:
  char buffer_[kCatMessageMax + 1] = {};
  size_t length_ = 0;
  size_t dropped_ = 0;
};

}  // namespace varno
