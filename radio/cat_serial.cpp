#include "radio/cat_serial.h"

#include <glob.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "main/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "radio/serial_port.h"

namespace varno {

using plat::logErr;
using plat::logInfo;
using plat::trace;

std::atomic<int> catProcessStatus{0};
std::atomic<int> lastCommandSent{0};
std::atomic<int> counterimeoutCAT{0};

namespace {

constexpr char kCatDevices[] = "/dev/TAVOCAT*";
constexpr char kIdentityQuery[] = "DT;";
constexpr char kIdentityAnswer[] = "DT001";  // the answer is "DT001;"
constexpr int kIdentityBytes = 5;
constexpr int kIdentityWaitMs = 1000;  // per byte of the answer
constexpr int kIdentityRestMs = 100;   // for the rest of a matching answer
constexpr unsigned kNextDevicePauseMs = 2;
constexpr int kRunCheckMs = 100;
constexpr unsigned kReopenMs = 500;
constexpr uint8_t kFreqPoll[5] = {0, 0, 0, 0, kFt817ReadFreqMode};

enum CatState { kDecode = 1, kReceive = 2, kSend = 3 };

// The station path of a device found under the root.
std::string stationPathOf(const std::string& hostFile) {
  const std::string& root = plat::root();
  return !root.empty() && hostFile.rfind(root, 0) == 0 ? hostFile.substr(root.size()) : hostFile;
}

// Asks one device for its identity; the descriptor stays open when it is the transceiver.
int probeCatDevice(const std::string& hostFile) {
  const std::string path = stationPathOf(hostFile);
  const char* failure = "";
  int fd = openRawPort(hostFile, RawPortSettings{B115200, false}, failure);
  if (fd < 0) {
    int err = errno;
    if (std::strcmp(failure, "open") == 0) {
      logInfo("Cannot open %s, error %d -%s", path.c_str(), err, std::strerror(err));
    } else {
      logInfo("Opened  %s", path.c_str());
      logInfo("Cannot set %s, error %d -%s", path.c_str(), err, std::strerror(err));
    }
    return -1;
  }
  logInfo("Opened  %s", path.c_str());
  trace("Opened %s---------------------------------------------\n", path.c_str());
  logInfo("Set %s", path.c_str());
  trace("set %s---------------------------------------------\n", path.c_str());
  logInfo("Send \"DT;\" %s", path.c_str());
  if (writeAllBytes(fd, kIdentityQuery, std::strlen(kIdentityQuery)) == 0) {
    logInfo("Sent \"DT;\" %s", path.c_str());
    trace("sent %s---------------------------------------------\n", path.c_str());
    char answer[200] = {};
    int got = 0;
    while (got < kIdentityBytes && waitForInput(fd, kIdentityWaitMs) == PortWait::Ready) {
      long n = readAvailable(fd, answer + got, 1);
      if (n < 0) break;
      got += static_cast<int>(n);
      logInfo("Received %d \"%s\" %s", static_cast<int>(n), answer, path.c_str());
    }
    logInfo("Received \"%s\" %s", answer, path.c_str());
    if (std::strncmp(answer, kIdentityAnswer, kIdentityBytes) == 0) {
      trace("received DT001; %s---------------------------------------------\n", path.c_str());
      // Take the rest of the answer (its ';') so that the CAT port starts on a message.
      char c = 0;
      while (c != ';' && waitForInput(fd, kIdentityRestMs) == PortWait::Ready && readAvailable(fd, &c, 1) > 0) {
      }
      return fd;
    }
  }
  close(fd);
  logInfo("Cannot connect ZOL using %s", path.c_str());
  return -1;
}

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
    if (!first) return false;
    const bool openFailed = std::strcmp(failure, "open") == 0;
    const char* what = openFailed ? "Unable to open device" : "Unable to set comm port";
    logErr("%s %s", what, path_.c_str());
    std::snprintf(w_.fatalText, sizeof w_.fatalText, "CAT: %s %s", what, path_.c_str());
    w_.fatalError = 2;
    return false;
  }
  fd_ = fd;
  w_.catSerFD = fd;
  logInfo("OK works->catSerFD=%d (%s)", fd, path_.c_str());
  trace("---------------- OK works->catSerFD=%d (%s)\n", fd, path_.c_str());
  lastCommandSent = 0;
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
  if (!openPort(true)) return;
  while (keepRunning()) {
    if (fd_ < 0) {
      // The radio vanished: look for it again now and then.
      pauseWhile([this] { return keepRunning(); }, kReopenMs);
      if (keepRunning() && openPort(false)) logInfo("CAT serial port %s back", path_.c_str());
      continue;
    }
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
  if (waited > kCatSerialTimeoutMs - 1) {
    trace("<<<<<<<<<<<<<<<<<<<<TIMEOUT SERIAL CAT!!!!\n");
    got_ = 0;
    catProcessStatus = kSend;
    pauseWhile([this] { return keepRunning(); }, kCatSerialRetryPauseMs);
    return;
  }
  switch (waitForInput(fd_, std::min(kCatSerialTimeoutMs - waited, kRunCheckMs))) {
    case PortWait::Idle:
      return;
    case PortWait::Lost:
      lost(EIO);
      return;
    case PortWait::Ready: {
      long n = readAvailable(fd_, answer_ + got_, static_cast<size_t>(kCatSerialAnswer - got_));
      if (n < 0) {
        lost(errno);
        return;
      }
      got_ += static_cast<int>(n);
      if (got_ == kCatSerialAnswer) catProcessStatus = kDecode;
      return;
    }
  }
}

void CatSerialLink::lost(int err) {
  logErr("timeout %d\n", err);
  logErr("CAT serial port %s lost: closed until it comes back", path_.c_str());
  closePort();
}

}  // namespace

void resetCatSerialState() {
  catProcessStatus = 0;
  lastCommandSent = 0;
  counterimeoutCAT = 0;
}

int VerifyCAT(Works& works) {
  trace("CAT serial search...\n");
  glob_t found{};
  const std::string pattern = plat::hostPath(kCatDevices);
  int fd = -1;
  if (glob(pattern.c_str(), 0, nullptr, &found) != 0 || found.gl_pathc == 0) {
    trace("No CAT serial port found");
  } else {
    for (size_t i = found.gl_pathc; i-- > 0 && fd < 0;) {
      fd = probeCatDevice(found.gl_pathv[i]);
      if (fd < 0) plat::sleepMs(kNextDevicePauseMs);
      else trace("CAT serial found:  %s---------------------------------------------\n",
                 stationPathOf(found.gl_pathv[i]).c_str());
    }
  }
  globfree(&found);
  if (fd < 0) {
    const SetupRecord& s = *works.setup;
    const std::string port = portPath(s.CatPort);
    logErr("Unable to open device %s", port.c_str());
    trace("CAT: Unable to open device %s\n", port.c_str());
    return -1;
  }
  works.catFD = fd;
  return 0;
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

int VerifyByteFreq(uint8_t byte) { return (byte >> 4) <= 9 && (byte & 0x0F) <= 9 ? 0 : 1; }

void DecodeCatSerialCmd(Works& works, const uint8_t* answer, size_t length) {
  if (lastCommandSent == kFt817ReadFreqMode && length >= kCatSerialAnswer) {
    works.modeCat = answer[4];
    bool decimal = true;
    for (int i = 0; i < 4; ++i) decimal = decimal && VerifyByteFreq(answer[i]) == 0;
    if (decimal) {
      auto twoDigits = [answer](int i) { return (answer[i] >> 4) * 10 + (answer[i] & 0x0F); };
      works.catSerFreq = twoDigits(0) * 10000000 + twoDigits(1) * 100000 + twoDigits(2) * 1000 + twoDigits(3) * 10;
    } else {
      trace("CAT FT817 freq not decoded :  %02x %02x %02x %02x %02x\n", answer[0], answer[1], answer[2], answer[3],
            answer[4]);
    }
  }
  lastCommandSent = 0;
}

}  // namespace varno
