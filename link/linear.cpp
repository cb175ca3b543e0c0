#include "link/linear.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "link/replies.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "station/works.h"

namespace varno {

using plat::logErr;
using plat::logInfo;
using plat::trace;

std::atomic<int> linearProcessStatus{kLinkStatusPoll};
std::atomic<int> counterrortimeout{0};

namespace {

constexpr unsigned kPauseAfterFailureMs = 20;  // after a failed read or a CRC mismatch
constexpr unsigned kPortRetryMs = 200;         // idle per attempt while the port is unusable
constexpr unsigned kWaitSliceMs = 100;         // longest wait before looking at works.running again
constexpr int kCommErrHoldoffMs = 2000;
// The port's line: 115200 baud, ten bit times a byte (8N1).
constexpr speed_t kLineSpeed = B115200;
constexpr uint64_t kLineBitsPerSecond = 115200;
constexpr uint64_t kBitsPerByte = 10;
constexpr size_t kCrcDigits = 2;
// A UART hands the last bytes of a frame over only after its receive timeout,
// a few character times after they arrived.
constexpr size_t kUartHandOverBytes = 4;
constexpr size_t kAttenuatorCommandLength = 5;  // "AT%d%d;"
constexpr int kMaxRetries = 3;
constexpr int kCommError = 4;

bool isAttenuatorState(int state) {
  return state == kCmdAttenuator || state == kCmdAttenuatorTune || state == kCmdAttenuatorProtect;
}

// One command ready to go out: its text (';' included).
struct Command {
  char text[48] = {};
  size_t length = 0;

  __attribute__((format(printf, 2, 3))) void format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof text - 1);
  }
};

// A numeric command field has a fixed number of digits: a value outside them
// would make a longer frame than the micro takes. Clamped to the field, with
// one log line per field and value.
enum class Field { Antenna, An, FreqSensIn, FreqPeriod, Threshold, Fan, PsPar, GmPar, Count };
constexpr const char* kFieldNames[] = {"SA antenna", "AN",  "FS input", "FS period",
                                       "TS threshold", "FN percent", "PS parameter", "GM parameter"};
static_assert(std::size(kFieldNames) == static_cast<size_t>(Field::Count));

int clampField(Field field, long value, int digits) {
  static std::mutex loggedMutex;
  static std::set<std::pair<Field, long>> logged;
  long top = 9;
  for (int d = 1; d < digits; ++d) top = top * 10 + 9;
  const long clamped = std::clamp(value, 0L, top);
  if (clamped == value) return static_cast<int>(value);
  std::lock_guard<std::mutex> lock(loggedMutex);
  if (logged.insert({field, value}).second)
    logErr("link: %s value %ld does not fit the command, sent as %ld", kFieldNames[static_cast<size_t>(field)],
           value, clamped);
  return static_cast<int>(clamped);
}

// Fan commands share their bookkeeping: nothing is pending any more, and the
// value sent is remembered. `label` starts the trace line (">> ", ">>CPU ").
void fanCommand(Works& w, Command& c, int percent, const char* label) {
  c.format("FN1%03d;", clampField(Field::Fan, percent, 3));
  w.fanCmdPending = 0;
  w.fanLastSent = percent;
  trace("%s%s\n", label, c.text);
}

// Two letters and four four-digit fields ("TS", "PS").
void fourFieldCommand(Command& c, const char* letters, Field field, std::array<long, 4> values) {
  c.format("%.2s%04d%04d%04d%04d;", letters, clampField(field, values[0], 4), clampField(field, values[1], 4),
           clampField(field, values[2], 4), clampField(field, values[3], 4));
}

// The tune word as the micro takes it; the caller holds the tune-value lock
// when it changes the word.
void tuneWordCommand(Works& w, Command& c) { c.format("MT1%08X;", w.tuneVal.load()); }

// A send state's command: the two letters recorded for its reply, and either
// its fixed text or a builder that formats the text from the station record
// and does the bookkeeping that goes with sending it. The attenuator states
// are sent by SetAttenuatorCMD.
struct CommandRow {
  int state;
  const char* letters;
  const char* text;  // nullptr: built
  void (*build)(Works&, Command&);
};

const CommandRow kCommandRows[] = {
    {kCmdVersion, "VS", "VSM;", nullptr},
    {kCmdStatus, "ST", "ST;", nullptr},
    {kCmdTuneOn, "TU", "TU1;", nullptr},
    {kCmdTuneOff, "TU", "TU0;", nullptr},
    {kCmdTuneQuery, "TU", "TU;", nullptr},
    {kCmdAntenna, "SA", nullptr,
     [](Works& w, Command& c) { c.format("SA%d;", clampField(Field::Antenna, w.numAntenna.load() + 1L, 1)); }},
    {kCmdFrequencyQuery, "FM", "FM;", nullptr},
    {kCmdFrequency, "FA", nullptr,
     [](Works& w, Command& c) { c.format("FA%011lu;", static_cast<unsigned long>(w.freq.load())); }},
    {kCmdTunerQuery, "MT", "MT;", nullptr},
    {kCmdTuneWord, "MT", nullptr,
     [](Works& w, Command& c) {
       tuneWordCommand(w, c);
       w.tuneBypass = (w.tuneVal.load() & kTuneBypassBit) ? 1 : 0;
     }},
    {kCmdFrequencySensor, "SF", nullptr,
     [](Works& w, Command& c) {
       c.format("FS%01d%04d;", clampField(Field::FreqSensIn, w.freqSensIn.load(), 1),
                clampField(Field::FreqPeriod, w.freqPeriodTime.load() / 10, 4));
     }},
    {kCmdClearProtections, "CP", "CPFFFF;", nullptr},
    {kCmdProtectionOff, "MP", "MP0;", nullptr},
    {kCmdProtectionOn, "MP", "MP1;", nullptr},
    {kCmdOperate, "AB", nullptr,
     [](Works& w, Command& c) {
       c.format("AB0;");
       w.bypassCmd = 0;
       trace(">> AB0;\n");
     }},
    {kCmdStandBy, "AB", nullptr,
     [](Works& w, Command& c) {
       c.format("AB1;");
       w.bypassCmd = 1;
       w.attLabel = 4;
       trace(">> AB1;\n");
     }},
    {kCmdAn, "AN", nullptr,
     [](Works& w, Command& c) {
       c.format("AN%d;", clampField(Field::An, w.anValue.load(), 1));
       trace(">> %s\n", c.text);
     }},
    {kCmdThresholds, "TS", nullptr,
     [](Works& w, Command& c) {
       fourFieldCommand(c, "TS", Field::Threshold, {w.thrPwin, w.thrFwd, w.thrRefl, w.thrCurrent});
     }},
    {kCmdFan, "FN", nullptr, [](Works& w, Command& c) { fanCommand(w, c, w.fanPercent, ">> "); }},
    {kCmdPsParams, "PS", nullptr,
     [](Works& w, Command& c) {
       fourFieldCommand(c, "PS", Field::PsPar, {w.psPar1, w.psPar2, w.psPar3, w.psPar4});
       trace(">> %s\n", c.text);
     }},
    {kCmdRelayQuery, "SF", "SF;", nullptr},
    {kCmdTuneFromMemory, "MT", nullptr,
     [](Works& w, Command& c) {
       WaitSemaforoTuneval(w);
       callHook(w.hooks.loadTuneFromMemory, w, w.numAntenna.load());
       tuneWordCommand(w, c);
       w.tuneBypass = 0;
       StopSemaforoTuneval(w);
     }},
    {kCmdFilter, "SF", nullptr,
     [](Works& w, Command& c) {
       c.format("SF30000%02x;", w.filterMask.load());
       trace(">> %s\n", c.text);
     }},
    {kCmdServiceMode, "SE", "GS93490;", nullptr},
    {kCmdHoldMicroInReset, "MR", nullptr,
     [](Works& w, Command& c) {
       c.format("MR1;");
       w.fwUpdateFlags |= 0x04;
       w.screenIdx = 0;
     }},
    {kCmdArmResetWatch, "MR", "MR0;", nullptr},
    {kCmdGmParams, "GM", nullptr,
     [](Works& w, Command& c) {
       c.format("GM%04d%04d;", clampField(Field::GmPar, w.gmPar1.load(), 4),
                clampField(Field::GmPar, w.gmPar2.load(), 4));
       trace(">> %s\n", c.text);
     }},
    {kCmdGeneralSettingsQuery, "GS", nullptr,
     [](Works&, Command& c) {
       c.format("GS;");
       trace(">>r: %s\n", c.text);
     }},
    {kCmdWorkMode, "GS", nullptr,
     [](Works& w, Command& c) {
       // Bit 1 of the second character tells the micro that the frequency comes from it (generic mode).
       // The link sends this state only with a whole settings record (see LinkSession::send).
       std::string settings = linkText(w.generalSettings);
       char& mode = settings[1];
       mode = static_cast<char>(w.modeWorkIdx == 0 ? (mode | 0x02) : (mode & ~0x02));
       setLinkText(w.generalSettings, settings);
       c.format("GS%.10s;", settings.c_str());
     }},
    {kCmdEepromPage0, "ER", "ER0000;", nullptr},
    {kCmdEepromPage1, "ER", "ER0001;", nullptr},
    {kCmdEepromPage2, "ER", "ER0002;", nullptr},
    {kCmdTunerBypass, "MT", nullptr,
     [](Works& w, Command& c) {
       WaitSemaforoTuneval(w);
       w.tuneVal = (w.tuneVal.load() | kTuneBypassBit) & ~(kTuneSideABit | kTuneSideBBit);
       tuneWordCommand(w, c);
       w.tuneBypass = 1;
       StopSemaforoTuneval(w);
     }},
    {kCmdTunerClear, "MT", nullptr,
     [](Works& w, Command& c) {
       WaitSemaforoTuneval(w);
       w.tuneC = 0;
       w.tuneL = 0;
       w.tuneVal = kTuneSideBBit;
       tuneWordCommand(w, c);
       w.tuneBypass = 0;
       StopSemaforoTuneval(w);
     }},
    {kCmdCpuFan, "FN", nullptr, [](Works& w, Command& c) { fanCommand(w, c, w.cpuFanPercent, ">>CPU "); }},
    {kCmdPowerMultiplier, "CM", nullptr,
     [](Works& w, Command& c) {
       c.format("CM%01.09f;", w.pwrMultiplier.load());
       trace("--------------------------------------------- MOLTIPLICATORE %s \n", c.text);
     }},
    {kCmdEepromPage3, "ER", "ER0003;", nullptr},
};

const CommandRow* commandRow(int state) {
  for (const CommandRow& row : kCommandRows)
    if (row.state == state) return &row;
  return nullptr;
}

bool isSendState(int state) { return isAttenuatorState(state) || commandRow(state) != nullptr; }

// The replies of the queries, by their layouts (';' included); the micro
// echoes every other command. The status reply is taken with its peak field.
struct QueryReply {
  int state;
  size_t length;
};
constexpr QueryReply kQueryReplies[] = {
    {kCmdStatus, 37},          {kCmdFrequencyQuery, 15}, {kCmdVersion, 11},      {kCmdTuneQuery, 4},
    {kCmdTunerQuery, 11},      {kCmdRelayQuery, 10},     {kCmdServiceMode, 4},   {kCmdGeneralSettingsQuery, 13},
    {kCmdEepromPage0, 71},     {kCmdEepromPage1, 71},    {kCmdEepromPage2, 11},  {kCmdEepromPage3, 29},
};

// Microseconds from sending a command until its whole reply can be read: both
// frames on the line and the UART's hand-over of the last bytes.
uint64_t exchangeLineTimeUs(int state, size_t commandLength) {
  size_t replyLength = commandLength;
  for (const QueryReply& q : kQueryReplies)
    if (q.state == state) replyLength = q.length;
  const uint64_t bytes = kCrcDigits + commandLength + kCrcDigits + replyLength + kUartHandOverBytes;
  return bytes * kBitsPerByte * 1000000 / kLineBitsPerSecond;
}

// The work-mode command carries the whole 10-character record read with
// "GS;": without one it would go out as the query itself or as a short frame.
constexpr size_t kGeneralSettingsLength = 10;

bool haveGeneralSettings(const Works& w) { return linkText(w.generalSettings).size() == kGeneralSettingsLength; }

int attenuatorValueFor(const Works& w, int state) {
  if (state == kCmdAttenuator) return w.attenuator;
  if (state == kCmdAttenuatorTune) return w.attenuatorTune;
  return 3;  // protection: both pads in
}

std::string linPortPath(const Works& w) {
  const char* p = w.setup->LinPort;
  return std::string(p, strnlen(p, sizeof w.setup->LinPort));
}

// Opens the port and sets it up: 115200 8N1, raw, receiver on, modem lines
// ignored, hang-up on close, non-blocking. Returns the descriptor, or -1 with `failure`
// saying which step failed.
int openPort(const std::string& hostFile, const char*& failure) {
  // Non-blocking: a stalled adapter must not hold the link thread in write()
  // (writes wait with poll() up to the reply budget, reads wait with poll()).
  int fd = open(hostFile.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    failure = "Unable to open device";
    return -1;
  }
  termios tio{};
  bool ok = tcgetattr(fd, &tio) == 0;
  if (ok) {
    tio.c_cflag = CS8 | CREAD | CLOCAL | HUPCL;
    tio.c_iflag = IGNPAR;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    tcflush(fd, TCIFLUSH);
    ok = cfsetispeed(&tio, kLineSpeed) == 0 && cfsetospeed(&tio, kLineSpeed) == 0 &&
         tcsetattr(fd, TCSANOW, &tio) == 0;
  }
  if (!ok) {
    close(fd);
    failure = "Unable to set comm port";
    return -1;
  }
  return fd;
}

// Writes all bytes, waiting for the port to take them at most the reply budget.
int writeAll(int fd, const char* bytes, size_t length) {
  uint64_t deadline = plat::nowMs() + kReplyBudgetMs;
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return -1;
    uint64_t now = plat::nowMs();
    if (now >= deadline) return -1;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(deadline - now)) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
      return -1;
  }
  return 0;
}

// The link thread's own state: the frame being received and the port.
class LinkSession {
 public:
  explicit LinkSession(Works& works) : w_(works) {}
  ~LinkSession() { closePort(false); }
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  void run();

 private:
  void send(int state);
  void receive();
  void frameComplete();
  void decode();
  void readFailed(long result);
  bool workModeReady();
  void portFailed();
  void closePort(bool lost = true);
  void reopenWhenBack();
  void pauseWhileRunning(unsigned ms);

  Works& w_;
  char frame_[kRxBufferSize + 1] = {};
  size_t frameLen_ = 0;
  char staged_[256] = {};  // bytes read from the port but not yet taken into a frame
  size_t stagedLen_ = 0;
  size_t stagedPos_ = 0;
  uint64_t lastTxMs_ = 0;
  uint64_t replyDueUs_ = 0;  // when the reply to the last command can be complete on the line; 0: looked
  unsigned failurePauseMs_ = 0;  // added to the pause after the next decoded reply
  bool portLost_ = false;
  bool raisedFatal_ = false;
  bool settingsQueried_ = false;  // "GS;" was sent for a work-mode command waiting on the record
};

void LinkSession::run() {
  linearProcessStatus = kLinkStatusPoll;
  raisedFatal_ = OpenLinear(w_) != 0;
  portLost_ = raisedFatal_;
  while (w_.running) {
    int state = linearProcessStatus;
    if (state == kLinkWaitReply) {
      receive();
    } else if (state == kLinkDecode) {
      decode();
    } else if (state == kLinkParked) {
      pauseWhileRunning(1000);
    } else if (isSendState(state)) {
      send(state);
    } else {
      logErr("link state %d sends nothing: back to the status poll", state);
      linearProcessStatus = kLinkStatusPoll;
    }
  }
}

void LinkSession::send(int state) {
  frameLen_ = 0;  // a partial frame belongs to the exchange before this one
  if (state == kCmdWorkMode && !workModeReady()) return;
  int rc;
  size_t length;
  if (isAttenuatorState(state)) {
    rc = SetAttenuatorCMD(w_, attenuatorValueFor(w_, state), state);
    length = kAttenuatorCommandLength;
  } else {
    const CommandRow& row = *commandRow(state);
    Command c;
    if (row.text) c.format("%s", row.text);
    else row.build(w_, c);
    LastCmdSent(w_, row.letters[0], row.letters[1], state);
    rc = writeLinearPort(w_.linFD, c.text, c.length, w_);
    linearProcessStatus = state == kCmdHoldMicroInReset ? kLinkParked : kLinkWaitReply;
    length = c.length;
  }
  lastTxMs_ = plat::nowMs();
  replyDueUs_ = plat::nowUs() + exchangeLineTimeUs(state, length);
  if (rc != 0) portFailed();
}

// Without a whole settings record the work-mode command is held back: the
// query goes out first and the command is queued behind it. If the record is
// still missing when the command comes round again, it is dropped.
bool LinkSession::workModeReady() {
  if (haveGeneralSettings(w_)) {
    settingsQueried_ = false;
    return true;
  }
  if (settingsQueried_) {
    settingsQueried_ = false;
    logErr("link: the micro gave no whole general settings record, the work-mode command is dropped");
    linearProcessStatus = kLinkStatusPoll;
    return false;
  }
  settingsQueried_ = true;
  logErr("link: no general settings record yet, \"GS;\" goes out before the work-mode command");
  IncPNTIn_CMDLinear(kCmdWorkMode, w_);
  linearProcessStatus = kCmdGeneralSettingsQuery;
  return false;
}

void LinkSession::receive() {
  if (stagedPos_ == stagedLen_) {
    // The first look at the port waits until the reply can be complete on
    // the line: the whole frame is read at one wake-up instead of one per
    // chunk the UART hands over.
    if (replyDueUs_ != 0) {
      const uint64_t now = plat::nowUs();
      if (now < replyDueUs_) plat::sleepUs(static_cast<unsigned>(replyDueUs_ - now));
      replyDueUs_ = 0;
    }
    uint64_t waited = plat::nowMs() - lastTxMs_;
    counterrortimeout = static_cast<int>(std::min<uint64_t>(waited, kReplyBudgetMs));
    if (waited >= kReplyBudgetMs) {
      GestRetrayCMD(w_);
      return;
    }
    int fd = w_.linFD;
    pollfd p{fd, POLLIN, 0};
    int timeout = static_cast<int>(std::min<uint64_t>(kReplyBudgetMs - waited, kWaitSliceMs));
    int r = poll(&p, 1, timeout);
    if (r == 0 || (r < 0 && errno == EINTR)) return;
    if (r < 0 || !(p.revents & POLLIN)) {
      readFailed(r);
      return;
    }
    ssize_t n = read(fd, staged_, sizeof staged_);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
      readFailed(n);
      return;
    }
    stagedLen_ = static_cast<size_t>(n);
    stagedPos_ = 0;
  }
  while (stagedPos_ < stagedLen_) {
    if (frameLen_ >= kRxBufferSize) {
      frameLen_ = 0;
      trace("<<<<<<<<<<<<<<<<<<<<ERROR COUNTER LINEAR (CounterLinear)\n");
    }
    char c = staged_[stagedPos_++];
    frame_[frameLen_++] = c;
    if (c == ';') {
      frameComplete();
      return;
    }
  }
}

void LinkSession::frameComplete() {
  frame_[frameLen_] = '\0';
  if (frameLen_ < 3) {
    // No room for CRC digits and a reply: nothing to decode, poll the status again.
    trace("link: short frame \"%s\" ignored\n", frame_);
    frameLen_ = 0;
    linearProcessStatus = kLinkStatusPoll;
    return;
  }
  uint8_t crc = Sys_Crc8Calculation(reinterpret_cast<const uint8_t*>(frame_ + 2), frameLen_ - 2);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", crc);
  bool match = std::toupper(static_cast<unsigned char>(digits[0])) == frame_[0] &&
               std::toupper(static_cast<unsigned char>(digits[1])) == frame_[1];
  if (!match) {
    // Decoded all the same; the decoder chooses the next command.
    trace("**** CHK ERROR!! %s %s\n", digits, frame_);
    failurePauseMs_ = kPauseAfterFailureMs;
  }
  linearProcessStatus = kLinkDecode;
}

void LinkSession::decode() {
  if (frameLen_ < 3) {
    linearProcessStatus = kLinkStatusPoll;
    return;
  }
  // The pause after a mismatched CRC and the decoder's pause are one sleep.
  const unsigned pauseMs = failurePauseMs_ + DecodeCatCmd(w_, frame_ + 2, frameLen_);
  failurePauseMs_ = 0;
  frameLen_ = 0;
  plat::sleepMs(pauseMs);
}

// The port failed under a read: take it again at once (it may have been a
// hiccup of the adapter) and count one retry for the exchange.
void LinkSession::readFailed(long result) {
  logErr("timeout %ld\n", result);
  closePort();
  reopenWhenBack();
  GestRetrayCMD(w_);
  plat::sleepMs(kPauseAfterFailureMs);
}

// A write failed outright: the port is gone or was never opened. Idle, take
// the port again once its path is back, and let the retry logic count it.
void LinkSession::portFailed() {
  closePort();
  pauseWhileRunning(kPortRetryMs);
  reopenWhenBack();
  GestRetrayCMD(w_);
}

// lost: the port failed (logged once per outage); else the link is ending.
void LinkSession::closePort(bool lost) {
  int fd = w_.linFD.exchange(-1);
  if (fd < 0) return;
  // Bytes a stalled adapter never took are dropped, so that close() does not wait for them.
  tcflush(fd, TCIOFLUSH);
  close(fd);
  stagedLen_ = stagedPos_ = 0;
  frameLen_ = 0;
  if (lost && !portLost_) logErr("Linear port %s lost", linPortPath(w_).c_str());
  portLost_ = lost;
}

void LinkSession::reopenWhenBack() {
  const std::string path = linPortPath(w_);
  const std::string hostFile = plat::hostPath(path);
  struct stat st{};
  if (stat(hostFile.c_str(), &st) != 0) return;
  const char* failure = nullptr;
  int fd = openPort(hostFile, failure);
  if (fd < 0) return;
  w_.linFD = fd;
  portLost_ = false;
  if (raisedFatal_) {
    w_.fatalError = 0;
    raisedFatal_ = false;
  }
  logInfo("Linear port %s open again (fd %d)", path.c_str(), fd);
}

void LinkSession::pauseWhileRunning(unsigned ms) {
  uint64_t end = plat::nowMs() + ms;
  for (uint64_t now = plat::nowMs(); w_.running && now < end; now = plat::nowMs())
    w_.running.sleepFor(static_cast<unsigned>(end - now));
}

}  // namespace

void Linear(Works& works) {
  LinkSession session(works);
  session.run();
}

int OpenLinear(Works& works) {
  const std::string path = linPortPath(works);
  logInfo("Init Linear Port %s", path.c_str());
  const char* failure = nullptr;
  int fd = openPort(plat::hostPath(path), failure);
  if (fd < 0) {
    logErr("%s %s", failure, path.c_str());
    trace("%s %s\n", failure, path.c_str());
    std::snprintf(works.fatalText, sizeof works.fatalText, "Linear: %s %s", failure, path.c_str());
    works.fatalError = 1;
    return -1;
  }
  works.linFD = fd;
  trace("OK works->linFD=%d (%s) stato:%d\n", fd, path.c_str(), linearProcessStatus.load());
  logInfo("OK works->linFD=%d (%s)", fd, path.c_str());
  return 0;
}

int writeLinearPort(int fd, const char* text, size_t length, Works&) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", Sys_Crc8Calculation(reinterpret_cast<const uint8_t*>(text), length));
  std::string frame(digits, 2);
  frame.append(text, length);
  int rc = fd < 0 ? -1 : writeAll(fd, frame.data(), frame.size());
  counterrortimeout = 0;
  return rc;
}

uint8_t Sys_Crc8Calculation(const uint8_t* bytes, size_t length) {
  uint8_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      bool mix = (crc ^ byte) & 0x01;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
      byte >>= 1;
    }
  }
  return crc;
}

void LastCmdSent(Works& works, char letter1, char letter2, int state) {
  works.lastCmd[0] = letter1;
  works.lastCmd[1] = letter2;
  works.lastCmdState = state;
}

int takeQueuedState(Works& works, int fallback) {
  int cmd = cmdRingPop(works);
  if (isSendState(cmd)) return cmd;
  logErr("link: queued number %d is not a command, dropped", cmd);
  return fallback;
}

void NextCmdPriority(Works& works, int defaultState) {
  works.retryCount = 0;
  if (!works.cmdRingDrain) {
    linearProcessStatus = defaultState;
    return;
  }
  if (cmdRingEmpty(works)) {
    works.cmdRingDrain = 0;
    linearProcessStatus = defaultState;
    if (works.errResetPhase == 1) {
      trace(">>> ERRORI: Send All CMD for Error\n");
      works.errResetPhase = 2;
    }
    return;
  }
  int cmd = takeQueuedState(works, defaultState);
  trace("cmd ext: %d\n", cmd);
  linearProcessStatus = cmd;
}

void GestRetrayCMD(Works& works) {
  works.retryTotal += 1;
  const char a = works.lastCmd[0], b = works.lastCmd[1];
  if (works.retryCount > kMaxRetries - 1) {
    const char line2[] = {'E', 'r', 'r', ' ', a, b, '\0'};
    setLinkText(works.errTab[kCommError].line2, line2);
    if (works.commErrHoldoff == 0) {
      AddErrore(works, kCommError);
      works.commErrHoldoff = kCommErrHoldoffMs;
    }
    trace("---------------------------------------STOP RETRAY!! %c%c (%d, %d) Restart da ST (Timer: %i)\n", a, b,
          works.retryTotal.load(), works.retryCount.load(), works.commErrHoldoff.load());
    works.linkRestarts += 1;
    linearProcessStatus = kLinkStatusPoll;
    works.retryCount = 0;
    return;
  }
  works.retryCount += 1;
  linearProcessStatus = works.lastCmdState.load();
  trace("--------------------------------------- ERROR LINEAR: RETRAY %c%c (%d , %d)\n", a, b,
        works.retryTotal.load(), works.retryCount.load());
}

int charToInt(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace varno
