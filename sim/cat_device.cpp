/*
 * Turns the bytes the station writes to the pseudo-terminal into ';'-terminated messages and
 * records each in a bounded window. Each message is answered from the identity, frequency and mode
 * kept under mutex_, and the reply is sent once the lock is released. Control lines push text to
 * the station or change the identity, and every recorded message wakes waitForReceived.
 */
#include "sim/cat_device.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/log.h"

namespace varno::sim {

namespace {
// At the 65th byte with no ';' the partial message is thrown away, so noise cannot grow rx_
// without bound.
constexpr size_t kLongestMessage = 64;  // longer text without ';' is noise
}

CatDevice::CatDevice(std::string devicePath, std::string controlFifo, size_t keptMessages)
    : PtyPeer(std::move(devicePath), std::move(controlFifo)), received_(keptMessages) {
  start();
}

CatDevice::~CatDevice() { stop(); }

void CatDevice::setIdentity(std::string answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  identity_ = std::move(answer);
}

void CatDevice::emit(const std::string& text) { send(text.data(), text.size()); }

std::vector<std::string> CatDevice::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_.items();
}

bool CatDevice::waitForReceived(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // total() counts every push, so n may exceed how many messages the window keeps.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return received_.total() >= n; });
}

uint32_t CatDevice::frequency() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frequency_;
}

void CatDevice::received(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    rx_ += static_cast<char>(bytes[i]);
    if (bytes[i] != ';') {
      if (rx_.size() > kLongestMessage) rx_.clear();
      continue;
    }
    std::string message;
    message.swap(rx_);
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push(message);
      changed_.notify_all();
      reply = answer(message);
    }
    // An empty reply, as from an empty identity or a set command, sends nothing.
    if (!reply.empty()) emit(reply);
  }
}

std::string CatDevice::answer(const std::string& message) {
  char buf[32];
  if (message == "DT;") return identity_;
  if (message == "FA;") {
    std::snprintf(buf, sizeof buf, "FA%011u;", frequency_);
    return buf;
  }
  // The set form is "FA" plus eleven digits plus ';' (14 bytes); strtoul stops at the ';'.
  if (message.rfind("FA", 0) == 0 && message.size() == 14) {
    frequency_ = static_cast<uint32_t>(std::strtoul(message.c_str() + 2, nullptr, 10));
    return {};
  }
  if (message == "MD;") {
    std::snprintf(buf, sizeof buf, "MD%u;", mode_);
    return buf;
  }
  if (message.rfind("MD", 0) == 0 && message.size() == 4) {
    mode_ = static_cast<unsigned>(message[2] - '0');
    return {};
  }
  return "?;";
}

void CatDevice::control(const std::string& line) {
  std::istringstream in(line);
  std::string word, rest;
  in >> word;
  // rest is everything after the first word, with the leading blanks dropped.
  std::getline(in >> std::ws, rest);
  if (word == "send") {
    emit(rest);
  } else if (word == "identity") {
    // "none" empties the identity, so "DT;" then goes unanswered.
    setIdentity(rest == "none" ? std::string() : rest);
  } else if (!word.empty()) {
    plat::logErr("cat sim: unknown control line \"%s\"", line.c_str());
  }
}

}  // namespace varno::sim
