#pragma once
// The station's diagnostics: the system log at LOG_INFO and LOG_ERR, plus the
// trace text on standard error. Tests capture every line through LogCapture;
// the simulator also copies everything into a log file.
#include <string>
#include <string_view>
#include <vector>

namespace varno::plat {

enum class LogLevel { Info, Err, Trace };

void logInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logErr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Standard-error trace text; written as given (callers add their own line feeds).
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Copies every log and trace line to this file as well (empty path: none).
void setLogFile(const std::string& path);
// Whether trace text also goes to standard error (on by default).
void setTraceToStderr(bool on);

struct LogLine {
  LogLevel level;
  std::string text;
};

// While an instance lives, every line is also recorded in memory.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // True when some line of the given level contains the text.
  bool contains(std::string_view text, LogLevel level) const;
  bool contains(std::string_view text) const;  // any level
  size_t count(std::string_view text) const;
  void clear();
};

}  // namespace varno::plat
