#pragma once
// The simulated CAT device of the maker's transceiver (a USB serial port that
// appears as /dev/TAVOCAT*). It speaks text CAT: every message ends in ';'.
// It answers the identity query "DT;" with "DT001;", reads and sets the VFO
// frequency ("FA;" -> "FA%011u;", "FA%011u;" sets it), the mode ("MD;" ->
// "MD%u;"), answers "?;" to anything else, and sends whatever text the test or
// the control FIFO gives it, as the radio does when its dial turns.
//
// Control FIFO lines: "send TEXT", "identity TEXT" (the answer to "DT;",
// "none" for no answer), "drop", "back".
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_peer.h"
#include "sim/recent_window.h"

namespace varno::sim {

class CatDevice : public PtyPeer {
 public:
  // keptMessages: how many of the latest messages received() keeps.
  explicit CatDevice(std::string devicePath, std::string controlFifo = {}, size_t keptMessages = kRecentExchangesKept);
  ~CatDevice() override;

  // The answer to "DT;" ("" = no answer).
  void setIdentity(std::string answer);
  // Sends CAT text to the station as it stands.
  void emit(const std::string& text);
  // Messages received from the station, each with its ';' (the latest RecentWindow::kKept).
  std::vector<std::string> received() const;
  bool waitForReceived(size_t n, int timeoutMs) const;
  uint32_t frequency() const;

 private:
  void received(const uint8_t* bytes, size_t n) override;
  void control(const std::string& line) override;
  std::string answer(const std::string& message);  // caller holds mutex_

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string identity_ = "DT001;";
  RecentWindow<std::string> received_;
  std::string rx_;
  uint32_t frequency_ = 14200000;
  unsigned mode_ = 2;  // USB
};

}  // namespace varno::sim
