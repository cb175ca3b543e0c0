/*
 * Plays a radio that takes five-byte CAT commands over a pseudo-terminal. received() gathers the
 * bytes into commands, and command() either updates the frequency and mode or answers a read,
 * working under the mutex and sending after releasing it. timer() sends the held-back tail of a
 * split answer. The control FIFO goes through the same locked setters the tests call, and each
 * frequency read raises polls_ and wakes waitForPolls().
 */
#include "sim/ft817.h"

#include <chrono>
#include <sstream>

#include "platform/log.h"

namespace varno::sim {

namespace {

constexpr uint8_t kOpSetFrequency = 0x01;
constexpr uint8_t kOpReadFrequencyMode = 0x03;
constexpr uint8_t kOpSetMode = 0x07;

// Packs 0..99 as two decimal nibbles, so 74 becomes 0x74; fromBcd turns 0x74 back into 74.
uint8_t bcd(uint32_t twoDigits) { return static_cast<uint8_t>(((twoDigits / 10) << 4) | (twoDigits % 10)); }
uint32_t fromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

}  // namespace

Ft817::Ft817(std::string devicePath, std::string controlFifo) : PtyPeer(std::move(devicePath), std::move(controlFifo)) {
  start();
}

Ft817::~Ft817() { stop(); }

std::vector<uint8_t> Ft817::frequencyAnswer(uint32_t hz, uint8_t mode) {
  // Example: 14074000 Hz gives tens 1407400 and the bytes 01 40 74 00, followed by the mode;
  // digits below 10 Hz are dropped.
  const uint32_t tens = hz / 10;  // eight digits of 10 Hz
  return {bcd(tens / 1000000 % 100), bcd(tens / 10000 % 100), bcd(tens / 100 % 100), bcd(tens % 100), mode};
}

void Ft817::setFrequency(uint32_t hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  frequency_ = hz / 10 * 10;
}

uint32_t Ft817::frequency() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frequency_;
}

void Ft817::setMode(uint8_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

void Ft817::setBehaviour(Ft817Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviour_ = behaviour;
}

int Ft817::polls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return polls_;
}

bool Ft817::waitForPolls(int n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return polls_ >= n; });
}

void Ft817::received(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Bytes are gathered across calls, so a command split over several reads still arrives whole;
    // the count is reset before command() runs.
    cmd_[cmdLen_++] = bytes[i];
    if (cmdLen_ == sizeof cmd_) {
      cmdLen_ = 0;
      command(cmd_);
    }
  }
}

void Ft817::command(const uint8_t cmd[5]) {
  std::vector<uint8_t> answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (cmd[4]) {
      case kOpSetFrequency:
        // This is the inverse of frequencyAnswer(): the bytes 01 40 74 00 give 1407400 tens, which
        // is 14074000 Hz. Set commands return here without sending any answer.
        frequency_ = (fromBcd(cmd[0]) * 1000000 + fromBcd(cmd[1]) * 10000 + fromBcd(cmd[2]) * 100 + fromBcd(cmd[3])) * 10;
        return;
      case kOpSetMode:
        mode_ = cmd[0];
        return;
      case kOpReadFrequencyMode:
        break;
      default:
        return;
    }
    // The poll is counted and notified before the behaviour is applied, so reads that a Silent
    // radio leaves unanswered still show in polls().
    ++polls_;
    changed_.notify_all();
    answer = frequencyAnswer(frequency_, mode_);
    switch (behaviour_) {
      case Ft817Behaviour::Silent:
        return;
      case Ft817Behaviour::NonBcd:
        answer[1] = 0x4A;
        break;
      case Ft817Behaviour::Split:
        // The first two bytes go now; the last three are kept in pending_, which timer() sends.
        pending_.assign(answer.begin() + 2, answer.end());
        answer.resize(2);
        wakeIn(kSplitDelayMs);
        break;
      case Ft817Behaviour::Extra:
        answer.push_back(0xEE);
        break;
      case Ft817Behaviour::Normal:
        break;
    }
  }
  // The answer is sent after the lock is released; every case that answers nothing has already
  // returned inside the block.
  send(answer.data(), answer.size());
}

void Ft817::timer() {
  std::vector<uint8_t> rest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping empties pending_ under the lock, so each held-back tail is sent only once, and the
    // send itself runs unlocked.
    rest.swap(pending_);
  }
  if (!rest.empty()) send(rest.data(), rest.size());
}

void Ft817::control(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  static const struct {
    const char* word;
    Ft817Behaviour behaviour;
  } kBehaviours[] = {{"normal", Ft817Behaviour::Normal},
                     {"silent", Ft817Behaviour::Silent},
                     {"nonbcd", Ft817Behaviour::NonBcd},
                     {"split", Ft817Behaviour::Split},
                     {"extra", Ft817Behaviour::Extra}};
  // Behaviour words are tried first, then frequency and mode settings; an empty line falls through
  // everything without a log entry.
  for (const auto& b : kBehaviours) {
    if (word == b.word) {
      setBehaviour(b.behaviour);
      return;
    }
  }
  if (word == "freq") {
    unsigned long hz = 0;
    in >> hz;
    // A missing or unreadable number leaves hz at 0, and setFrequency() then rounds the value down
    // to 10 Hz.
    setFrequency(static_cast<uint32_t>(hz));
  } else if (word == "mode") {
    unsigned mode = 0;
    in >> mode;
    // Values above 255 wrap in the cast, so 257 becomes mode 1.
    setMode(static_cast<uint8_t>(mode));
  } else if (!word.empty()) {
    plat::logErr("ft817 sim: unknown control line \"%s\"", line.c_str());
  }
}

}  // namespace varno::sim
