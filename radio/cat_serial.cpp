/*
 * Runs the serial CAT worker as a cycle over the configured port at 38400 baud. A send step
 * flushes input and writes the five-byte frequency poll. A receive step gathers kCatSerialAnswer
 * bytes within kCatSerialTimeoutMs, and a decode step turns them into works.catSerFreq and
 * works.modeCat. The step is kept in the shared catProcessStatus. A port that fails is closed and
 * tried again every 500 ms, and one that fails to open at start-up raises the fatal banner.
 */
#include "radio/cat_serial.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "radio/serial_port.h"
#include "station/works.h"

namespace varno {

using plat::logErr;
using plat::logInfo;
using plat::trace;

std::atomic<int> catProcessStatus{0};
std::atomic<int> lastCommandSent{0};
// Holds the milliseconds since the last poll; receive updates it and every write resets it.
std::atomic<int> counterimeoutCAT{0};

namespace {

constexpr int kRunCheckMs = 100;
constexpr unsigned kReopenMs = 500;
// Four zero parameter bytes, then the command byte.
constexpr uint8_t kFreqPoll[5] = {0, 0, 0, 0, kFt817ReadFreqMode};

enum CatState { kDecode = 1, kReceive = 2, kSend = 3 };
constexpr int kBanner = 2;  // fatalError while the port cannot be opened

// The serial CAT worker's session: the port and the poll cycle.
class CatSerialLink {
 public:
  explicit CatSerialLink(Works& works)
      : w_(works), path_(portPath(works.setup->CatSerialPort)) {}
  ~CatSerialLink() { closePort(); }
  CatSerialLink(const CatSerialLink&) = delete;
  CatSerialLink& operator=(const CatSerialLink&) = delete;

  void run();

 private:
  bool keepRunning() const { return w_.running && w_.setup->EnableCatSerial.load() == '1'; }
  bool openPort(bool first);
  void closePort();
  void send();
  void receive();
  void lost(int err);

  Works& w_;
  const std::string path_;
  int fd_ = -1;
  uint8_t answer_[kCatSerialAnswer] = {};
  int got_ = 0;
  uint64_t sentAt_ = 0;
};

bool CatSerialLink::openPort(bool first) {
  const char* failure = "";
  int fd = openRawPort(plat::hostPath(path_), RawPortSettings{B38400, true}, failure);
  if (fd < 0) {
    // Reopen attempts fail quietly, or a vanished radio would log every 500 ms.
    if (!first) return false;
    const bool openFailed = std::strcmp(failure, "open") == 0;
    const char* what = openFailed ? "Unable to open device" : "Unable to set comm port";
    logErr("%s %s", what, path_.c_str());
    std::snprintf(w_.fatalText, sizeof w_.fatalText, "CAT: %s %s", what, path_.c_str());
    w_.fatalError = kBanner;
    return false;
  }
  fd_ = fd;
  w_.catSerFD = fd;
  logInfo("OK works->catSerFD=%d (%s)", fd, path_.c_str());
  trace("---------------- OK works->catSerFD=%d (%s)\n", fd, path_.c_str());
  lastCommandSent = 0;
  // A freshly opened port always starts the cycle with a send.
  catProcessStatus = kSend;
  return true;
}

void CatSerialLink::closePort() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  w_.catSerFD = 0;
}

void CatSerialLink::run() {
  logInfo("Init CATSerial Port %s", path_.c_str());
  // Missing at start-up the port is a start-up error; missing when the work
  // mode switched on later, the radio is waited for like one that vanished,
  // and its banner goes once the port opens (or the worker ends).
  const bool atStartUp = !w_.workersStarted;
  const bool raised = !openPort(true);
  // At start-up a failed open ends the worker with the banner up; later the worker waits for the
  // port as it would for a lost one.
  if (raised && atStartUp) return;
  auto clearBanner = [this, raised] {
    int banner = kBanner;
    // Cleared only while fatalError still holds 2, so a banner raised by another since then stays.
    if (raised) w_.fatalError.compare_exchange_strong(banner, 0);  // unless another took the banner since
  };
  while (keepRunning()) {
    if (fd_ < 0) {
      // The radio vanished: look for it again now and then.
      pauseWhile([this] { return keepRunning(); }, kReopenMs);
      if (keepRunning() && openPort(false)) {
        logInfo("CAT serial port %s back", path_.c_str());
        clearBanner();
      }
      continue;
    }
    // Any state but send or receive, including 0, decodes.
    switch (catProcessStatus) {
      case kSend: send(); break;
      case kReceive: receive(); break;
      default:
        DecodeCatSerialCmd(w_, answer_, kCatSerialAnswer);
        pauseWhile([this] { return keepRunning(); }, kCatSerialDecodePauseMs);
        catProcessStatus = kSend;
        break;
    }
  }
  // Leaving the worker also clears the banner it raised.
  clearBanner();
}

void CatSerialLink::send() {
  // The radio speaks only when asked: a byte left over from an earlier answer
  // would shift every answer that follows.
  tcflush(fd_, TCIFLUSH);
  if (writeSerialCatPort(fd_, kFreqPoll, sizeof kFreqPoll) != 0) {
    lost(errno);
    return;
  }
  sentAt_ = plat::nowMs();
  lastCommandSent = kFt817ReadFreqMode;
  got_ = 0;
  catProcessStatus = kReceive;
}

void CatSerialLink::receive() {
  const int waited = static_cast<int>(plat::nowMs() - sentAt_);
  counterimeoutCAT = waited;
  // waited counts from the poll; reaching kCatSerialTimeoutMs drops the partial answer and polls
  // again after a pause.
  if (waited > kCatSerialTimeoutMs - 1) {
    trace("<<<<<<<<<<<<<<<<<<<<TIMEOUT SERIAL CAT!!!!\n");
    got_ = 0;
    catProcessStatus = kSend;
    pauseWhile([this] { return keepRunning(); }, kCatSerialRetryPauseMs);
    return;
  }
  // Waits for the time left, but at most 100 ms so that run checks keepRunning often: with 30 ms
  // left it waits 30.
  switch (waitForInput(fd_, std::min(kCatSerialTimeoutMs - waited, kRunCheckMs))) {
    case PortWait::Idle:
      return;
    case PortWait::Lost:
      lost(EIO);
      return;
    case PortWait::Ready: {
      // Reads no more than is missing, so bytes beyond one answer wait for the next flush.
      long n = readAvailable(fd_, answer_ + got_, static_cast<size_t>(kCatSerialAnswer - got_));
      if (n < 0) {
        lost(errno);
        return;
      }
      got_ += static_cast<int>(n);
      // A partial answer keeps got_ and waits for more.
      if (got_ == kCatSerialAnswer) catProcessStatus = kDecode;
      return;
    }
  }
}

void CatSerialLink::lost(int err) {
  logErr("timeout %d\n", err);
  logErr("CAT serial port %s lost: closed until it comes back", path_.c_str());
  // With fd_ at -1, run goes back to reopening the port.
  closePort();
}

}  // namespace

void resetCatSerialState() {
  catProcessStatus = 0;
  lastCommandSent = 0;
  counterimeoutCAT = 0;
}

void CatSerial(Works& works) {
  CatSerialLink link(works);
  link.run();
}

int writeSerialCatPort(int fd, const void* buffer, size_t n) {
  int r = writeAllBytes(fd, buffer, n);
  counterimeoutCAT = 0;
  return r;
}

// Returns 0 when both nibbles are decimal digits: 0x45 gives 0, 0x4A gives 1.
int VerifyByteFreq(uint8_t byte) { return (byte >> 4) <= 9 && (byte & 0x0F) <= 9 ? 0 : 1; }

void DecodeCatSerialCmd(Works& works, const uint8_t* answer, size_t length) {
  if (lastCommandSent == kFt817ReadFreqMode && length >= kCatSerialAnswer) {
    // The mode byte is taken even when the frequency is not decimal.
    works.modeCat = answer[4];
    bool decimal = true;
    for (int i = 0; i < 4; ++i) decimal = decimal && VerifyByteFreq(answer[i]) == 0;
    if (decimal) {
      auto twoDigits = [answer](int i) { return (answer[i] >> 4) * 10 + (answer[i] & 0x0F); };
      // Eight BCD digits, the last worth 10: 01 42 50 00 gives 10000000 + 4200000 + 50000 + 0 =
      // 14250000.
      works.catSerFreq = twoDigits(0) * 10000000 + twoDigits(1) * 100000 + twoDigits(2) * 1000 + twoDigits(3) * 10;
    } else {
      trace("CAT FT817 freq not decoded :  %02x %02x %02x %02x %02x\n", answer[0], answer[1], answer[2], answer[3],
            answer[4]);
    }
  }
  // Cleared after every decode, so decoding again without a new poll changes nothing.
  lastCommandSent = 0;
}

}  // namespace varno
