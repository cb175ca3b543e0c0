/*
 * Parses one line of the ampctl-style text protocol into a Request and formats its reply.
 * parseLine refuses bad bytes and strips an optional leading punctuation separator, which selects
 * the extended reply form. It then finds the command by backslash long name or single letter in
 * kCommands, checks that the command gets the number of arguments it takes, and parses that
 * argument. formatReply sends either the bare values or an RPRT code, or, with a separator, echoes
 * the command and its arguments, then key and value items and the RPRT code. longName, levelToken
 * and levelTokens read the same two tables.
 */
#include "control/protocol.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <strings.h>

namespace varno::control {

namespace {

struct CommandName {
  Command command;
  char letter;  // 0: reached by its long name only
  const char* name;
};

// The commands of the port: ampctl's letters and long names.
constexpr CommandName kCommands[] = {
    {Command::SetFreq, 'F', "set_freq"},
    {Command::GetFreq, 'f', "get_freq"},
    {Command::GetLevel, 'l', "get_level"},
    {Command::DumpState, 0, "dump_state"},
    {Command::GetInfo, '_', "get_info"},
    {Command::SetPowerstat, 0, "set_powerstat"},
    {Command::GetPowerstat, 0, "get_powerstat"},
    {Command::Quit, 'q', "quit"},
    {Command::Quit, 'Q', "exit"},
};

struct LevelName {
  Level level;
  const char* token;
};

// Matched without regard to case; Query is not listed, so levelToken gives "?" for it.
constexpr LevelName kLevels[] = {
    {Level::Swr, "SWR"},           {Level::PwrForward, "PWRFORWARD"}, {Level::PwrReflected, "PWRREFLECTED"},
    {Level::PwrInput, "PWRINPUT"}, {Level::PwrPeak, "PWRPEAK"},       {Level::Fault, "FAULT"},
};

Request invalid(Reply why) {
  Request r;
  r.command = Command::Invalid;
  r.error = why;
  return r;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the first blank-separated word.
std::string_view firstWord(std::string_view& rest) {
  // The word ends at the first space or tab, and rest is left trimmed: "F  14074000 " gives the
  // word "F" and the rest "14074000".
  size_t end = 0;
  while (end < rest.size() && !isSpace(rest[end])) ++end;
  std::string_view word = rest.substr(0, end);
  rest = trimmed(rest.substr(end));
  return word;
}

bool parseFrequency(std::string_view text, uint32_t& hz) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return false;
  // Rounds half up: "14074000.5" gives 14074001, and anything under 0.5 rounds to 0 and is
  // refused.
  const double rounded = std::floor(value + 0.5);
  if (rounded < 1 || rounded > 4294967295.0) return false;
  hz = static_cast<uint32_t>(rounded);
  return true;
}

bool parsePowerStat(std::string_view text, PowerStat& stat) {
  int value = -1;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return false;
  // Only 0, 1, 2 and 4 are accepted; 3 and every other number are refused.
  switch (value) {
    case 0:
    case 1:
    case 2:
    case 4:
      stat = static_cast<PowerStat>(value);
      return true;
    default:
      return false;
  }
}

bool parseLevel(std::string_view token, Level& level) {
  if (token == "?") {
    level = Level::Query;
    return true;
  }
  for (const LevelName& l : kLevels) {
    // The length check comes first, so a prefix such as "SW" does not match "SWR".
    if (token.size() == std::char_traits<char>::length(l.token) &&
        strncasecmp(token.data(), l.token, token.size()) == 0) {
      level = l.level;
      return true;
    }
  }
  return false;
}

// The arguments one command takes: none, or exactly one word.
bool takesOneArgument(Command c) {
  return c == Command::SetFreq || c == Command::GetLevel || c == Command::SetPowerstat;
}

}  // namespace

Request parseLine(std::string_view line) {
  // The length check comes before the carriage return is stripped.
  if (line.size() > kMaxLineLength) return invalid(Reply::ProtocolError);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    // Tab is the only control byte allowed; bytes of 0x7f and above are refused too, so any
    // non-ASCII text is a protocol error.
    if ((u < 0x20 && c != '\t') || u >= 0x7f) return invalid(Reply::ProtocolError);
  }
  std::string_view rest = trimmed(line);
  // A blank line or a '#' comment gives a default-constructed Request.
  if (rest.empty() || rest.front() == '#') return Request{};

  char separator = 0;
  const char first = rest.front();
  const bool punctuation = (first >= '!' && first <= '/') || (first >= ':' && first <= '@') ||
                           (first >= '[' && first <= '`') || (first >= '{' && first <= '~');
  // Backslash starts a long name, and '?' and '_' are not taken as separators: "+\get_freq" sets
  // '+' as the separator, while "_" stays the letter of get_info.
  if (punctuation && first != '\\' && first != '?' && first != '_') {
    separator = first;
    rest = trimmed(rest.substr(1));
  }

  Command command = Command::Invalid;
  if (!rest.empty() && rest.front() == '\\') {
    rest.remove_prefix(1);
    const std::string_view name = firstWord(rest);
    for (const CommandName& c : kCommands)
      if (name == c.name) command = c.command;
  } else if (!rest.empty()) {
    const std::string_view word = firstWord(rest);
    for (const CommandName& c : kCommands)
      if (word.size() == 1 && c.letter == word[0]) command = c.command;
  }
  if (command == Command::Invalid) return invalid(Reply::NotImplemented);

  Request r;
  r.command = command;
  r.separator = separator;
  // The argument text is kept to be echoed in the extended reply.
  r.args = std::string(rest);
  // A known command with arguments it cannot take is still echoed by name.
  auto refuse = [&r] {
    r.refused = r.command;
    r.command = Command::Invalid;
    r.error = Reply::InvalidArgument;
    return r;
  };
  std::string_view arg = rest;
  const std::string_view word = firstWord(arg);
  // A command must have a word exactly when it takes one, and nothing may follow that word: "F
  // 14074000 x" and "f 5" are both refused with InvalidArgument.
  if (takesOneArgument(command) != !word.empty() || !arg.empty()) return refuse();
  switch (command) {
    case Command::SetFreq:
      if (!parseFrequency(word, r.frequency)) return refuse();
      break;
    case Command::GetLevel:
      if (!parseLevel(word, r.level)) return refuse();
      break;
    case Command::SetPowerstat:
      if (!parsePowerStat(word, r.powerStat)) return refuse();
      break;
    default:
      break;
  }
  return r;
}

const char* longName(Command command) {
  for (const CommandName& c : kCommands)
    if (c.command == command) return c.name;
  return "";
}

const char* levelToken(Level level) {
  for (const LevelName& l : kLevels)
    if (l.level == level) return l.token;
  return "?";
}

std::string levelTokens() {
  std::string list;
  for (const LevelName& l : kLevels) {
    if (!list.empty()) list += ' ';
    list += l.token;
  }
  return list;
}

std::string formatReply(const Request& request, const std::vector<Value>& values, Reply result) {
  if (request.command == Command::None || request.command == Command::Quit) return {};
  char rprt[16];
  std::snprintf(rprt, sizeof rprt, "RPRT %d", static_cast<int>(result));
  std::string out;
  // In the plain form, values are sent only on Ok; otherwise, or when there are none, as with
  // set_freq, the reply is just "RPRT n".
  if (request.separator == 0) {
    if (result == Reply::Ok && !values.empty()) {
      for (const Value& v : values) out += v.text + '\n';
    } else {
      out = std::string(rprt) + '\n';
    }
    return out;
  }
  // The separator '+' puts each item on its own line; any other separator joins the items on one
  // line.
  const char sep = request.separator == '+' ? '\n' : request.separator;
  // A refused command is echoed by the name of the command that was refused.
  out = longName(request.command == Command::Invalid ? request.refused : request.command);
  out += ':';
  if (!request.args.empty()) out += ' ' + request.args;
  out += sep;
  if (result == Reply::Ok)
    for (const Value& v : values) out += (*v.key ? std::string(v.key) + ": " : std::string()) + v.text + sep;
  out += rprt;
  out += '\n';
  return out;
}

}  // namespace varno::control
