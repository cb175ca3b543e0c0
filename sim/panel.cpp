#include "sim/panel.h"

#include <fcntl.h>
#include <linux/input.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/log.h"

namespace varno::sim {

namespace {

constexpr int kFirstButtonLine = 22;  // push-button 1 on GPIO22 ... 6 on GPIO27, low = pressed
constexpr int kButtons = 6;
constexpr unsigned kMaxHoldMs = 60000;
// Contacts bounce a few times within a few milliseconds of each edge.
constexpr int kMinBounces = 2;
constexpr int kMaxBounces = 5;
constexpr int kMinBounceUs = 100;
constexpr int kMaxBounceUs = 900;
// After the release has settled, time for the station's debounce to accept it
// (six reads, one every 2 ms) before the command is reported done.
constexpr unsigned kAcceptMs = 40;

// A contact that bounced for longer than this was no bounce: the station may
// rightly have taken the flip for a press or a release of its own.
constexpr auto kLongestFlip = std::chrono::milliseconds(5);

void sleepFor(std::chrono::microseconds t) { std::this_thread::sleep_for(t); }

// A bounce's flip to the other level is held by spinning, not by sleeping: a
// sleeping thread on a loaded machine can wake many milliseconds late, which
// would turn the flip into a press.
void spinFor(std::chrono::microseconds t) {
  const auto end = std::chrono::steady_clock::now() + t;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// A real contact bounces in real time, whatever else the processor is doing.
// While it bounces, the thread playing it runs at real-time priority where the
// system allows it (as root), so that no other program on a loaded machine
// holds it off long enough to stretch a flip into a press; where the priority
// is refused, the flips are timed as well as a normal thread can.
class RealTimeWhileBouncing {
 public:
  RealTimeWhileBouncing() {
    if (pthread_getschedparam(pthread_self(), &policy_, &param_) != 0) return;
    sched_param realTime{};
    realTime.sched_priority = sched_get_priority_min(SCHED_FIFO);
    raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) == 0;
  }
  ~RealTimeWhileBouncing() {
    if (raised_) pthread_setschedparam(pthread_self(), policy_, &param_);
  }
  RealTimeWhileBouncing(const RealTimeWhileBouncing&) = delete;
  RealTimeWhileBouncing& operator=(const RealTimeWhileBouncing&) = delete;

 private:
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool raised_ = false;
};

// Linux key codes of the keys the panel can type.
const std::map<std::string, uint16_t>& keyCodes() {
  static const std::map<std::string, uint16_t> codes = {
      {"F1", KEY_F1}, {"F2", KEY_F2}, {"F3", KEY_F3},   {"F4", KEY_F4},   {"F5", KEY_F5},   {"F6", KEY_F6},
      {"F7", KEY_F7}, {"F8", KEY_F8}, {"F9", KEY_F9},   {"F10", KEY_F10}, {"F11", KEY_F11}, {"F12", KEY_F12},
      {"SYSRQ", KEY_SYSRQ}};
  return codes;
}

bool parseNumber(const std::string& text, long low, long high, long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno == 0 && out >= low && out <= high;
}

// The allocator's figures, in kB: what the process holds from the system in
// heaps ("arena", every malloc arena together) and in mapped blocks ("mmap"),
// how much of the heaps is handed out ("in-use") and freed but kept ("free"),
// and how many malloc arenas there are. A soak tells live growth from memory
// the allocator keeps by these.
std::string heapFigures() {
  const struct mallinfo2 m = mallinfo2();
  int arenas = 0;
  char* xml = nullptr;
  size_t size = 0;
  if (std::FILE* f = open_memstream(&xml, &size)) {
    malloc_info(0, f);
    std::fclose(f);
    for (const char* at = xml; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++arenas;
    std::free(xml);
  }
  char text[160];
  std::snprintf(text, sizeof text, "arena %zu in-use %zu free %zu mmap %zu arenas %d", m.arena / 1024,
                m.uordblks / 1024, m.fordblks / 1024, m.hblkhd / 1024, arenas);
  return text;
}

}  // namespace

PanelFifo::PanelFifo(const std::string& root, SimGpioBlock& gpio, Snapshot snapshot)
    : fifoPath_(root + "/sim/panel"),
      gpio_(gpio),
      snapshot_(std::move(snapshot)),
      micro_([this](const std::string& line) { report(line); }) {
  log_ = std::fopen((root + "/sim/panel.log").c_str(), "a");
  // The keyboard FIFO is held open for writing for the whole run, so that the
  // station's reader never sees an end of file, as with a plugged keyboard.
  const std::string keyboard = root + kKeyboardPath;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(keyboard).parent_path(), ec);
  if ((mkfifo(keyboard.c_str(), 0600) == 0 || errno == EEXIST))
    keyboardFd_ = ::open(keyboard.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (keyboardFd_ < 0) plat::logErr("panel: can't create the keyboard %s", keyboard.c_str());
  gpio_.attach(&micro_);
  if (mkfifo(fifoPath_.c_str(), 0600) != 0 && errno != EEXIST) {
    plat::logErr("panel: can't create %s", fifoPath_.c_str());
    return;
  }
  reader_ = std::thread([this] { run(); });
}

PanelFifo::~PanelFifo() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  gpio_.attach(nullptr);
  if (keyboardFd_ >= 0) ::close(keyboardFd_);
  if (log_) std::fclose(log_);
}

void PanelFifo::report(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex_);
  if (!log_) return;
  std::fprintf(log_, "%s\n", line.c_str());
  std::fflush(log_);
}

void PanelFifo::bounce(int line, bool settleHigh) {
  std::uniform_int_distribution<int> count(kMinBounces, kMaxBounces);
  std::uniform_int_distribution<int> gap(kMinBounceUs, kMaxBounceUs);
  const int flips = count(bounceRandom_) + 1;
  std::chrono::steady_clock::duration longest{};
  const RealTimeWhileBouncing realTime;
  for (int i = 0; i < flips; ++i) {
    if (i > 0) sleepFor(std::chrono::microseconds(gap(bounceRandom_)));
    const auto start = std::chrono::steady_clock::now();
    gpio_.driveInput(line, !settleHigh);
    spinFor(std::chrono::microseconds(gap(bounceRandom_)));
    gpio_.driveInput(line, settleHigh);
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
  }
  if (longest > kLongestFlip) {
    plat::logErr("panel: a contact bounce on GPIO%d lasted %lld ms (the machine is loaded): the station may count "
                 "it as a press",
                 line, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  }
}

void PanelFifo::pushButton(int button, unsigned holdMs) {
  const int line = kFirstButtonLine + button - 1;
  bounce(line, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  bounce(line, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptMs));
}

bool PanelFifo::typeKey(const std::string& name) {
  const auto code = keyCodes().find(name);
  if (code == keyCodes().end() || keyboardFd_ < 0) return false;
  auto event = [&](uint16_t type, uint16_t c, int32_t value) {
    input_event ev{};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    ev.time.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    ev.time.tv_usec = std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000;
    ev.type = type;
    ev.code = c;
    ev.value = value;
    return ::write(keyboardFd_, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
  };
  // As a keyboard reports a key stroke: scan code, key down, report; key up, report.
  bool ok = event(EV_MSC, MSC_SCAN, code->second) && event(EV_KEY, code->second, 1) && event(EV_SYN, SYN_REPORT, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(kShortPressMs));
  ok = event(EV_MSC, MSC_SCAN, code->second) && event(EV_KEY, code->second, 0) && event(EV_SYN, SYN_REPORT, 0) && ok;
  return ok;
}

bool PanelFifo::execute(const std::string& line) {
  std::istringstream in(line);
  std::string verb, arg, arg2, extra;
  in >> verb >> arg >> arg2 >> extra;
  if (verb.empty()) return false;
  long button = 0, ms = 0;
  bool ok = false;
  std::string why;
  if (verb == "snap" && !arg.empty() && arg2.empty()) {
    ok = snapshot_(arg);
    if (!ok) why = "can't write the picture";
  } else if (verb == "press" && arg2.empty() && parseNumber(arg, 1, kButtons, button)) {
    pushButton(static_cast<int>(button), kShortPressMs);
    ok = true;
  } else if (verb == "hold" && extra.empty() && parseNumber(arg, 1, kButtons, button) &&
             parseNumber(arg2, 1, kMaxHoldMs, ms)) {
    pushButton(static_cast<int>(button), static_cast<unsigned>(ms));
    ok = true;
  } else if (verb == "key" && arg2.empty() && !arg.empty()) {
    ok = typeKey(arg);
    if (!ok) why = "no such key (F1..F12, SYSRQ)";
  } else if (verb == "heap" && arg.empty()) {
    report(line + " ok " + heapFigures());
    return true;
  } else {
    why = "not understood (press N, hold N MS, key NAME, snap FILE.png, heap)";
  }
  report(line + (ok ? " ok" : " error: " + why));
  if (!ok) plat::logErr("panel: '%s': %s", line.c_str(), why.c_str());
  return ok;
}

void PanelFifo::run() {
  // Opened read-write so that the FIFO never reports end-of-file between writers.
  int fd = ::open(fifoPath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    plat::logErr("panel: can't open %s", fifoPath_.c_str());
    return;
  }
  std::string pending;
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1))
      execute(pending.substr(0, eol));
    if (pending.size() > 4096) pending.clear();  // no line feed in sight: garbage
  }
  ::close(fd);
}

}  // namespace varno::sim
