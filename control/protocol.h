#pragma once
// The control port's line protocol: the text commands of Hamlib's amplifier
// daemon (ampctld), as its network client (ampctl -m 2) and loggers send them.
// One command a line; a get answers its value on a line of its own, a set or a
// failure answers "RPRT n" with Hamlib's error code. A line that starts with
// a punctuation character asks for the extended response: the command echoed
// by its long name, each value as "Key: value" (a level's value alone, as
// Hamlib's daemon answers it), then "RPRT n", every record ended by that
// character ('+' ends them with a line feed).
//
// Parsing is pure: a line in, a request out, nothing else touched, so that a
// hostile line can do no more than earn its error code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varno::control {

// Hamlib's error codes, as the "RPRT n" lines carry them.
enum class Reply : int {
  Ok = 0,
  InvalidArgument = -1,  // RIG_EINVAL: a value or token the command cannot take
  NotImplemented = -4,   // RIG_ENIMPL: a command this station does not know
  ProtocolError = -8,    // RIG_EPROTO: an overlong line, control bytes
  Rejected = -9,         // RIG_ERJCTED: refused in the amplifier's present state
  NotAvailable = -11,    // RIG_ENAVAIL: not available in this work mode
};

enum class Command {
  None,  // an empty line: no answer
  GetFreq,
  SetFreq,
  GetLevel,
  GetPowerstat,
  SetPowerstat,
  DumpState,
  GetInfo,
  Quit,  // the client closes: no answer
  Invalid,  // answered with `error` alone
};

enum class Level { Swr, PwrForward, PwrReflected, PwrInput, PwrPeak, Fault, Query };

// Hamlib's power states, as set_powerstat takes and get_powerstat answers them.
enum class PowerStat : int { Off = 0, On = 1, Standby = 2, Operate = 4 };

// Longest line the port takes, line feed excluded; longer lines are refused whole.
constexpr size_t kMaxLineLength = 128;

struct Request {
  Command command = Command::None;
  Reply error = Reply::Ok;  // why a line is Invalid
  Command refused = Command::None;  // Invalid: the command whose arguments were refused, for the echo
  char separator = 0;       // extended response: the record separator, else 0
  uint32_t frequency = 0;   // SetFreq, Hz
  Level level = Level::Swr;  // GetLevel
  PowerStat powerStat = PowerStat::On;  // SetPowerstat
  std::string args;  // the arguments as given, for the extended response's echo
};

// One line, without its line feed (a trailing carriage return is allowed).
Request parseLine(std::string_view line);

// The long name of a command ("get_freq"), as the extended response echoes it.
const char* longName(Command command);
// The level's token ("PWRFORWARD").
const char* levelToken(Level level);
// Every level the station answers, space separated, as "l ?" lists them.
std::string levelTokens();

// One value of an answer: its key in the extended response, and its text.
struct Value {
  const char* key = "";
  std::string text;
};

// The answer to a request. Default protocol: the values, one a line, when the
// result is Ok; "RPRT n" for a set, and for any failure. Extended response:
// the echo, the "Key: value" records when Ok, "RPRT n". Requests that are
// answered with nothing (None, Quit) give an empty text.
std::string formatReply(const Request& request, const std::vector<Value>& values, Reply result);

}  // namespace varno::control
