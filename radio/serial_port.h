#pragma once
// The termios side of the transceiver ports: every port is opened raw (no
// echo, no CR/LF translation, no signals) so that binary CAT frames pass
// untouched, and every wait for bytes is a poll() on the descriptor.
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace varno {

// A port path held in a fixed-width text field of the setup record.
template <size_t N>
std::string portPath(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

struct RawPortSettings {
  speed_t speed = B115200;
  bool twoStopBits = false;
};

// Opens hostFile read-write and sets it raw: 8 data bits, receiver on, modem
// lines ignored, parity errors ignored, at least one byte per read; pending
// input is flushed. Returns the descriptor, or -1 with `failure` naming the
// step that failed ("open" or "set") and errno kept.
int openRawPort(const std::string& hostFile, const RawPortSettings& settings, const char*& failure);

// Writes all n bytes, repeating partial writes; a port that takes nothing for
// a second counts as failed. Returns 0, or -1.
int writeAllBytes(int fd, const void* bytes, size_t n);

enum class PortWait { Ready, Idle, Lost };
// Waits up to timeoutMs for input. Lost: the other side hung up or the
// descriptor is unusable (the device vanished).
PortWait waitForInput(int fd, int timeoutMs);

// Reads what is available, at most n bytes: the count; 0 when interrupted;
// -1 when the device failed or hung up (end of file).
long readAvailable(int fd, void* buffer, size_t n);

// Pauses ms milliseconds, or less when keepGoing turns false (looked at every 50 ms).
template <typename Pred>
void pauseWhile(Pred keepGoing, unsigned ms);

}  // namespace varno

#include "platform/clock.h"

namespace varno {
template <typename Pred>
void pauseWhile(Pred keepGoing, unsigned ms) {
  const uint64_t end = plat::nowMs() + ms;
  for (uint64_t now = plat::nowMs(); now < end && keepGoing(); now = plat::nowMs())
    plat::sleepMs(static_cast<unsigned>(end - now < 50 ? end - now : 50));
}
}  // namespace varno
