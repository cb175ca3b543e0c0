/*
 * Formats each message once and, under one mutex, sends info and error lines to syslog and trace
 * lines to stderr when enabled, then every level to an optional append-mode file and an optional
 * capture list. LogCapture installs the list for its lifetime; its queries copy the list under the
 * lock, so they can run while other threads log.
 */
#include "platform/log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"

namespace varno::plat {
namespace {

struct LogState {
  std::mutex mutex;
  std::FILE* file = nullptr;
  uint64_t fileOpenedMs = 0;  // log file lines carry the seconds since it was opened
  bool traceToStderr = true;
  std::vector<LogLine>* capture = nullptr;
};

// A function-local static is built on first use, so the state exists before any caller's first
// log.
LogState& state() {
  static LogState s;
  return s;
}

// Tries a 512-byte stack buffer first, on a va_copy since the list cannot be read twice; when
// vsnprintf reports n bytes or more, it formats again into n + 1 bytes and trims the terminator. A
// negative n gives an empty text.
std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

void emit(LogLevel level, const char* fmt, va_list ap) {
  // Formatting happens before the lock, so a long format does not hold up other threads.
  std::string text = vformat(fmt, ap);
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  switch (level) {
    case LogLevel::Info: syslog(LOG_USER | LOG_INFO, "%s", text.c_str()); break;
    case LogLevel::Err: syslog(LOG_USER | LOG_ERR, "%s", text.c_str()); break;
    case LogLevel::Trace:
      if (s.traceToStderr) std::fputs(text.c_str(), stderr);
      break;
  }
  if (s.file) {
    // Indexed by the level's value, which needs Info, Err and Trace to be 0, 1 and 2; trace lines
    // get no tag.
    static const char* const tags[] = {"INFO ", "ERR  ", ""};
    // A line logged 1234 ms after the file opened starts "[   1.234] ERR  ".
    std::fprintf(s.file, "[%8.3f] %s", static_cast<double>(nowMs() - s.fileOpenedMs) / 1000.0,
                 tags[static_cast<int>(level)]);
    std::fputs(text.c_str(), s.file);
    if (text.empty() || text.back() != '\n') std::fputc('\n', s.file);
    std::fflush(s.file);
  }
  // The text is moved here, after its last use above.
  if (s.capture) s.capture->push_back({level, std::move(text)});
}

}  // namespace

void logInfo(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(LogLevel::Info, fmt, ap);
  va_end(ap);
}

void logErr(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(LogLevel::Err, fmt, ap);
  va_end(ap);
}

void trace(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(LogLevel::Trace, fmt, ap);
  va_end(ap);
}

void setLogFile(const std::string& path) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.file) std::fclose(s.file);
  // An empty path, or a failed fopen, leaves no file: lines then go only to syslog or stderr.
  s.file = path.empty() ? nullptr : std::fopen(path.c_str(), "a");
  s.fileOpenedMs = nowMs();
}

void setTraceToStderr(bool on) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.traceToStderr = on;
}

LogCapture::LogCapture() {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.capture = new std::vector<LogLine>();
}

LogCapture::~LogCapture() {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  delete s.capture;
  s.capture = nullptr;
}

std::vector<LogLine> LogCapture::lines() const {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A copy, so callers walk it without holding the lock.
  return s.capture ? *s.capture : std::vector<LogLine>{};
}

// Needs the level to match as well; the other contains and count ignore the level.
bool LogCapture::contains(std::string_view text, LogLevel level) const {
  for (const LogLine& line : lines())
    if (line.level == level && line.text.find(text) != std::string::npos) return true;
  return false;
}

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

size_t LogCapture::count(std::string_view text) const {
  size_t n = 0;
  for (const LogLine& line : lines())
    if (line.text.find(text) != std::string::npos) ++n;
  return n;
}

void LogCapture::clear() {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.capture) s.capture->clear();
}

}  // namespace varno::plat
