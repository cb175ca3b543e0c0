#include "ui/input.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/gpio.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "station/works.h"
#include "ui/buttons.h"
#include "ui/display_lock.h"
#include "ui/fb.h"
#include "ui/keys.h"

namespace varno {

using plat::logErr;
using plat::logInfo;
using plat::trace;

std::atomic<double> TIME_LONG_PRESS{0.5};
std::atomic<unsigned> remoteHeldButtons{0};

namespace {

// BCM283x GPIO register words.
constexpr unsigned kFunctionSelect0 = 0;
constexpr unsigned kOutputSet0 = 7;
constexpr unsigned kOutputClear0 = 10;
constexpr unsigned kLevel0 = 13;
constexpr unsigned kPullEnable = 37;
constexpr unsigned kPullClock0 = 38;
constexpr uint32_t kPullUp = 2;
constexpr uint32_t kButtonLinesMask = 0x3Fu << kFirstButtonLine;  // 0x0FC00000
// How long a post waits for the GPIO worker to empty the mailbox before the
// code is dropped; a worker that died must not hang its callers.
constexpr uint64_t kTinyCmdWaitMs = 1000;

constexpr unsigned kLoopSleepMs = 2;
// With every button at rest the worker sleeps until a line changes, and
// exchanges with the front-panel micro (a posted code at once, the supply
// polls) once every this long instead of every kLoopsBetweenExchanges loops:
// each exchange takes some fifty 200 us steps.
constexpr uint64_t kIdleExchangeMs = 2000;

// Front-panel micro link.
constexpr unsigned kMicroStepUs = 200;
constexpr int kCommandBits = 8;
constexpr int kReplyBits = 12;
constexpr int kReplyTurnaroundSteps = 3;
constexpr uint8_t kMicroIdle = 255;
constexpr int kLoopsBetweenExchanges = 200;
constexpr uint8_t kMicroPolls[] = {0xD1, 0xD2, 0xD3, 0xD0};  // by tinyPollIdx
constexpr int kSupplyReplyIndex = 3;  // the reply to 0xD3: amplifier supply
constexpr size_t kOwnPostsMax = 8;

// Codes that key dispatch posted on the push-button worker's thread while the
// mailbox was taken, oldest first; set while the worker runs on this thread.
thread_local std::deque<uint8_t>* ownPosts = nullptr;

// Keyboard.
constexpr const char* kKeyboardGlob = "/dev/input/by-id/*-event-kbd";
constexpr unsigned kKeyboardRetryMs = 20000;

// The register block of the GPIO worker; every write is announced to the
// block so that a simulated one can play the devices on the lines.
class GpioPort {
 public:
  explicit GpioPort(plat::GpioBlock& block) : block_(block), regs_(block.map()) {}
  bool ok() const { return regs_ != nullptr; }

  void write(unsigned word, uint32_t value) {
    __atomic_store_n(&regs_[word], value, __ATOMIC_RELAXED);
    block_.written(word);
  }
  uint32_t read(unsigned word) const { return __atomic_load_n(&regs_[word], __ATOMIC_RELAXED); }
  void set(int line) { write(kOutputSet0, 1u << line); }
  void clear(int line) { write(kOutputClear0, 1u << line); }
  void drive(int line, bool high) { high ? set(line) : clear(line); }
  int level(int line) const { return static_cast<int>((read(kLevel0) >> line) & 1u); }
  // Function select of a line: 0 input, 1 output.
  void setFunction(int line, uint32_t function) {
    const unsigned word = kFunctionSelect0 + static_cast<unsigned>(line) / 10;
    const unsigned shift = (static_cast<unsigned>(line) % 10) * 3;
    write(word, (read(word) & ~(7u << shift)) | (function << shift));
  }

 private:
  plat::GpioBlock& block_;
  volatile uint32_t* regs_;
};

constexpr uint32_t kInput = 0;
constexpr uint32_t kOutput = 1;

void microStep() { plat::sleepUs(kMicroStepUs); }

uint8_t exchange(GpioPort& port, uint8_t command) {
  for (int bit = kCommandBits - 1; bit >= 0; --bit) {
    port.set(kMicroClockLine);
    microStep();
    port.drive(kMicroDataLine, (command >> bit) & 1);
    microStep();
    port.clear(kMicroClockLine);  // the micro takes the bit on this edge
    microStep();
  }
  port.setFunction(kMicroDataLine, kInput);
  port.set(kMicroDataLine);
  port.set(kMicroClockLine);
  for (int i = 0; i < kReplyTurnaroundSteps; ++i) microStep();
  uint32_t reply = 0;
  for (int bit = 0; bit < kReplyBits; ++bit) {
    port.clear(kMicroClockLine);  // the micro puts its next bit on this edge
    microStep();
    reply = (reply << 1) | static_cast<uint32_t>(port.level(kMicroDataLine));
    port.set(kMicroClockLine);
    microStep();
  }
  port.setFunction(kMicroDataLine, kOutput);
  port.set(kMicroDataLine);
  port.clear(kMicroClockLine);
  return static_cast<uint8_t>(reply & 0xFF);
}

void configureLines(GpioPort& port) {
  for (int line : {kMicroDataLine, kMicroClockLine, kFwUpdateLine, kAliveLine}) port.setFunction(line, kOutput);
  for (int b = 0; b < kPushButtons; ++b) port.setFunction(kFirstButtonLine + b, kInput);
  port.set(kFwUpdateLine);
  port.set(kMicroDataLine);
  port.clear(kMicroClockLine);
  // Pull-ups on the button lines: control, clock it into the lines, release both.
  port.write(kPullEnable, kPullUp);
  plat::sleepUs(10);
  port.write(kPullClock0, kButtonLinesMask);
  plat::sleepUs(10);
  port.write(kPullEnable, 0);
  port.write(kPullClock0, 0);
}

// The next posted command: the mailbox's, else the worker's own oldest; 0 when none.
uint8_t takePosted(Works& works, std::deque<uint8_t>& own) {
  if (const uint8_t code = works.tinyCmd.exchange(0)) return code;
  if (own.empty()) return 0;
  const uint8_t code = own.front();
  own.pop_front();
  return code;
}

// Chooses what goes to the front-panel micro next: a posted command, else the
// next supply poll every kLoopsBetweenExchanges loops.
void scheduleMicro(Works& works, std::deque<uint8_t>& own) {
  if (works.tinyCmdCur != kMicroIdle) return;
  if (works.tinyPollCount > 0) {
    --works.tinyPollCount;
    return;
  }
  works.tinyPollCount = kLoopsBetweenExchanges;
  if (const uint8_t code = takePosted(works, own)) {
    trace("CMD TINY %0x\n", code);
    works.tinyCmdCur = code;
    return;
  }
  const int idx = works.tinyPollIdx;
  if (idx >= 0 && idx < static_cast<int>(sizeof kMicroPolls)) {
    works.tinyCmdCur = kMicroPolls[idx];
    works.tinyPollIdx = idx + 1;
  } else {
    works.tinyPollIdx = 0;
  }
}

double nowSeconds() { return static_cast<double>(plat::nowUs()) / 1e6; }

// Made once for the life of the process, so that a poster never writes to a
// descriptor that was closed.
int pushButtonWakeFd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

// The push-button worker's sleep while every button is at rest: it ends on an
// edge of a button line, on wakePushButtons() (a posted code, a button held
// from a browser), on a stop, or when the time runs out.
class IdleWait {
 public:
  IdleWait(RunFlag& running, int edges) : wakeup_(running), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    for (int fd : {edges, pushButtonWakeFd()}) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      if (epoll_ >= 0 && (fd < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0)) {
        ::close(epoll_);
        epoll_ = -1;
      }
    }
  }
  ~IdleWait() {
    if (epoll_ >= 0) ::close(epoll_);
  }
  IdleWait(const IdleWait&) = delete;
  IdleWait& operator=(const IdleWait&) = delete;

  // False when the edges or the wake-up cannot be waited for: then the lines are scanned.
  bool ok() const { return epoll_ >= 0; }

  void sleep(plat::GpioBlock& block, uint64_t ms) {
    pollfd p{epoll_, POLLIN, 0};
    wakeup_.poll(p, static_cast<int>(ms));
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(pushButtonWakeFd(), &count, sizeof count);
    block.takeEdges();
  }

 private:
  RunFlag::Wakeup wakeup_;
  int epoll_;
};

// Ends the whole process at once from a worker. exit() would run the static
// destructors of the worker slots, which join every worker: this one too (an
// abort), and the others, still running (a hang).
[[noreturn]] void endProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

void wakePushButtons() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(pushButtonWakeFd(), &one, sizeof one);
}

bool postFromPushButtonWorker(Works& works, uint8_t code) {
  if (!ownPosts) return false;
  uint8_t empty = 0;
  if (ownPosts->empty() && works.tinyCmd.compare_exchange_strong(empty, code)) return true;
  if (ownPosts->size() >= kOwnPostsMax) {
    logErr("front panel micro busy: code %02X dropped", code);
    return true;
  }
  ownPosts->push_back(code);
  return true;
}

void postTinyCmd(Works& works, uint8_t code) {
  if (works.setup->EnableGPIO.load() != '1') return;
  if (postFromPushButtonWorker(works, code)) return;  // key dispatch: it cannot wait for itself
  uint64_t deadline = plat::nowMs() + kTinyCmdWaitMs;
  uint8_t empty = 0;
  while (!works.tinyCmd.compare_exchange_weak(empty, code)) {
    empty = 0;
    if (plat::nowMs() > deadline) {
      logErr("front panel micro busy: code %02X dropped", code);
      return;
    }
    std::this_thread::yield();
  }
  wakePushButtons();
}

uint8_t exchangeWithMicro(uint8_t command) {
  GpioPort port(plat::gpioBlock());
  return port.ok() ? exchange(port, command) : 0;
}

void GPIO(Works& works) {
  logInfo("GPIO operations start\n");
  plat::GpioBlock& block = plat::gpioBlock();
  GpioPort port(block);
  if (!port.ok()) {
    if (const int err = block.mapErrno()) {
      logErr("mmap error %d\n", err);
      endProcess(-1);
    }
    logErr("can't open /dev/mem");
    endProcess(8);
  }
  configureLines(port);
  logInfo("GPIO loop start\n");
  trace(" t1 %d %d, t2 %d %d, t3 %d %d, t4 %d %d, t5 %d %d, t6 %d %d\n", 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1);

  // Long press and repeat are timed on the monotonic clock: the processor time
  // of an idle process would stretch a half-second press to many seconds.
  ButtonScanner buttons(
      [&works](int button, int held) {
        trace("GPIO button %d held %x\n", button, held);
        return DecodeTasto(works, button, held);
      },
      works.keyFlags);
  // The lines are scanned every kLoopSleepMs while a button is down or
  // bouncing; at rest the worker sleeps on the lines' edges where the block
  // gives them, else it goes on scanning.
  IdleWait idle(works.running, block.watchEdges(kButtonLinesMask));
  if (idle.ok())
    logInfo("GPIO buttons: woken by line edges, scanned every %u ms while one is down\n", kLoopSleepMs);
  else
    logInfo("GPIO buttons: scanned every %u ms\n", kLoopSleepMs);
  std::deque<uint8_t> own;
  ownPosts = &own;
  uint64_t lastExchangeMs = plat::nowMs();
  while (works.running) {
    port.set(kAliveLine);
    port.drive(kFwUpdateLine, !(works.fwUpdateFlags & 0x01));
    scheduleMicro(works, own);
    if (const uint8_t cmd = works.tinyCmdCur; cmd != kMicroIdle) {
      const uint8_t reply = exchange(port, cmd);
      works.tinyReply[cmd & 3] = reply;
      if ((cmd & 3) == kSupplyReplyIndex) works.paVoltAdc = reply;
      works.tinyCmdCur = kMicroIdle;
      lastExchangeMs = plat::nowMs();
    }
    const unsigned lines = ((port.read(kLevel0) & kButtonLinesMask) >> kFirstButtonLine) & ~remoteHeldButtons.load();
    buttons.scan(lines, nowSeconds(), TIME_LONG_PRESS);
    if (!idle.ok() || !buttons.atRest(lines)) {
      plat::sleepMs(kLoopSleepMs);
      continue;
    }
    // At rest: a code that waits goes out now, else sleep until an edge, a
    // post or the next supply poll.
    const uint64_t due = lastExchangeMs + kIdleExchangeMs;
    if (!works.tinyCmd.load() && own.empty() && plat::nowMs() < due) idle.sleep(block, due - plat::nowMs());
    if (works.tinyCmd.load() || !own.empty() || plat::nowMs() >= due) works.tinyPollCount = 0;
  }
  ownPosts = nullptr;
  logInfo("GPIO operations end\n");
}

namespace {

// Opens the first keyboard found; -1 (after the retry pause) when there is none.
int openKeyboard(Works& works, std::string& path) {
  glob_t found{};
  const std::string pattern = plat::hostPath(kKeyboardGlob);
  path.clear();
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0) path = found.gl_pathv[0];
  globfree(&found);
  if (path.empty()) {
    works.running.sleepFor(kKeyboardRetryMs);
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    logErr("Cannot open %s, error %d -%s", path.c_str(), err, std::strerror(err));
    trace("Cannot open %s, error %d -%s\n", path.c_str(), err, std::strerror(err));
    works.running.sleepFor(kKeyboardRetryMs);
    return -1;
  }
  logInfo("Keyboard opened");
  trace("Keyboard opened\n");
  // Keep the keys from the console; a device that cannot be grabbed still works.
  if (ioctl(fd, EVIOCGRAB, 1) != 0) trace("keyboard not grabbed, error %d\n", errno);
  plat::shellRun("stty -echo");
  return fd;
}

// One key press; false when the key stopped the station.
bool serviceKey(Works& works, int code) {
  switch (code) {
    case KEY_SYSRQ:
      trace("launching screenshot\n");
      logInfo("launching screenshot");
      plat::shellRun("/usr/bin/fbgrab /tmp/screen.png >/dev/null 2>&1 </dev/null");
      logInfo("launched screenshot");
      trace("launched screenshot\n");
      return true;
    case KEY_F12:
      logInfo("Exited by KEY_F12");
      works.running = 0;
      return false;
    case KEY_F11:
      logInfo("Save setup");
      callHook(works.hooks.saveSetup, works);
      return true;
    case KEY_F10:
      callHook(works.hooks.startSupportShell, works);
      works.fwUpdateFlags |= 0x02;
      return true;
    default:
      if (code >= KEY_F1 && code <= KEY_F9 && works.fb) {
        DisplayLock lock(displayMutex);
        fbRealize(works.fb);
      }
      return true;
  }
}

}  // namespace

void keyb(Works& works) {
  trace("keyb open..\n%s\n", std::string(113, '*').c_str());
  logInfo("Keyboard function entered");
  // Between key presses the worker sleeps on the keyboard and on the run flag.
  RunFlag::Wakeup wakeup(works.running);
  while (works.running) {
    std::string path;
    const int fd = openKeyboard(works, path);
    if (fd < 0) continue;
    logInfo("Continuous keyboard loop started, please end using Control C\n");
    trace("Continuous keyboard loop started, please end using Control C\n");
    bool open = true;
    while (open && works.running) {
      pollfd p{fd, POLLIN, 0};
      if (wakeup.poll(p, -1) <= 0) continue;
      input_event ev;
      const ssize_t n = ::read(fd, &ev, sizeof ev);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        const int err = n < 0 ? errno : ENODEV;
        logErr("error reading %s, error %d -%s", path.c_str(), err, std::strerror(err));
        open = false;  // unplugged: look for a keyboard again
        continue;
      }
      if (n != static_cast<ssize_t>(sizeof ev)) continue;  // a short read is no event
      if (ev.type == EV_KEY && ev.value == 1 && !serviceKey(works, ev.code)) {
        ::close(fd);
        plat::shellRun("/bin/stty sane");
        plat::shellRun("/usr/bin/tput clear");
        return;
      }
    }
    ::close(fd);
  }
  plat::shellRun("stty sane");
}

}  // namespace varno
