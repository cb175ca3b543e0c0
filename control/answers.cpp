/*
 * Answers parsed control-port requests from the station's shared state. answerRequest switches on
 * the command: the getters read meters, frequency, bypass state and error tables straight from
 * Works, and the two setters go through setFrequency and setPowerStat. formatReply from the
 * protocol code turns the collected values and result code into the text to send. setFrequency and
 * workMode0Frequency share givenFreq, which pairs a client's frequency with the meter reading
 * taken when it was given. ActuationLimit is a token bucket that meters stand-by and operate
 * switches.
 */
#include "control/answers.h"

#include <algorithm>
#include <cstdio>

#include "link/errors.h"
#include "link/metering.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "station/works.h"
#include "ui/keys.h"

namespace varno::control {

namespace {

// What dump_state tells a network client: protocol version 0, the NET
// amplifier model 2 that reaches this port, and the end of the list.
constexpr const char* kDumpState[] = {"0", "2", "done"};

// Output longer than 31 characters is cut short by snprintf, so each formatted value fits the
// fixed buffer.
std::string formatted(const char* fmt, double value) {
  char text[32];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

// Watts as the meters print them.
std::string watts(float value) { return formatted("%.1f", value); }

// Keeps a text on its line: control bytes become '?', outer blanks go.
std::string oneLine(std::string text) {
  // Control bytes, tabs included, become '?' before trimming, so only spaces are trimmed from the
  // ends.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f) c = '?';
  const size_t end = text.find_last_not_of(' ');
  // An all-blank or empty text gives npos here, and erase(0) empties it.
  text.erase(end == std::string::npos ? 0 : end + 1);
  const size_t begin = text.find_first_not_of(' ');
  return begin == std::string::npos ? std::string() : text.substr(begin);
}

std::string levelText(const Works& w, Level level) {
  switch (level) {
    case Level::Swr:
      // SWR is printed with six decimals, unlike the one-decimal watts.
      return formatted("%f", SwrShown(w.swr));
    case Level::PwrForward: return watts(w.pwrFwd);
    case Level::PwrReflected: return watts(w.pwrRefl);
    case Level::PwrInput: return watts(w.pwrIn);
    case Level::PwrPeak: return watts(w.pwrPeakIn);
    case Level::Fault: return faultText(w);
    case Level::Query: return levelTokens();
  }
  // Reached only for a Level outside the listed enumerators.
  return {};
}

Reply setFrequency(Works& w, uint32_t hz) {
  // The transceiver is the frequency source in the other work modes.
  if (w.modeWorkIdx != 0) return Reply::NotAvailable;
  const auto measured = static_cast<uint32_t>(w.freqMeter.load());
  // The meter reading at the time goes in the high 32 bits and the given frequency in the low 32:
  // with a measured 14000000 and a given 14074000, workMode0Frequency returns 14074000 for as long
  // as the meter still reads 14000000.
  w.givenFreq = (static_cast<uint64_t>(measured) << 32) | hz;
  plat::logInfo("Control port: operating frequency %u Hz given", hz);
  return Reply::Ok;
}

Reply setPowerStat(Works& w, PowerStat stat, ActuationLimit& limit) {
  switch (stat) {
    case PowerStat::On: return Reply::Ok;  // it is on while it answers
    case PowerStat::Off: return Reply::NotAvailable;
    case PowerStat::Standby:
    case PowerStat::Operate: break;
  }
  const bool standby = stat == PowerStat::Standby;
  // Asking for the state it is already in succeeds without using up a switch.
  if (StandbyAsIs(w, standby)) return Reply::Ok;
  // The switch is counted before SetStandby runs, so attempts that end as NotAvailable or
  // Transmitting also use up the limit.
  if (!limit.take(plat::nowMs())) return Reply::Rejected;
  switch (SetStandby(w, standby)) {
    case StandbyResult::Done:
      plat::logInfo("Control port: %s", standby ? "stand-by" : "operate");
      return Reply::Ok;
    case StandbyResult::NotAvailable: return Reply::NotAvailable;
    case StandbyResult::Transmitting: return Reply::Rejected;
  }
  // Covers a StandbyResult outside the listed values.
  return Reply::Rejected;
}

}  // namespace

uint32_t workMode0Frequency(Works& w) {
  const auto measured = static_cast<uint32_t>(w.freqMeter.load());
  uint64_t given = w.givenFreq;
  // Zero means no frequency has been given.
  if (given == 0) return measured;
  if (static_cast<uint32_t>(given >> 32) == measured) return static_cast<uint32_t>(given);
  // The amplifier measured another frequency: the given one has served.
  w.givenFreq.compare_exchange_strong(given, 0);
  return measured;
}

std::string faultText(const Works& w) {
  std::string text;
  for (int code : listedErrors(w)) {
    // Codes outside the errTab range are skipped.
    if (code < 0 || code >= kErrorCodes) continue;
    const std::string entry =
        oneLine(linkText(w.errTab[code].line1) + ' ' + linkText(w.errTab[code].line2));
    if (!text.empty()) text += ", ";
    text += entry;
  }
  return text.empty() ? "No Fault" : text;
}

std::string infoText(const Works& w) {
  return oneLine("VARNO HF amplifier, software " + std::string(w.swVersion) + ", micro " +
                 linkText(w.microVersion));
}

bool ActuationLimit::take(uint64_t nowMs) {
  // The first call, or a clock that went backwards, restarts the refill timing at nowMs.
  if (refilledAt_ == 0 || nowMs < refilledAt_) refilledAt_ = nowMs;
  const uint64_t earned = (nowMs - refilledAt_) / kRefillMs;
  if (earned > 0) {
    // With kRefillMs 333 and 700 ms since the last refill, earned is 2, left_ is capped at kBurst,
    // and refilledAt_ moves forward 666 ms, so the 34 ms left over still counts toward the next
    // refill.
    left_ = static_cast<unsigned>(std::min<uint64_t>(kBurst, left_ + earned));
    refilledAt_ += earned * kRefillMs;
  }
  if (left_ == 0) {
    // Only the first refusal of a spell is logged; a granted switch ends the spell.
    if (!refusing_) plat::logInfo("Control port: amplifier switched too often, further switches refused for now");
    refusing_ = true;
    return false;
  }
  --left_;
  refusing_ = false;
  return true;
}

std::string answerRequest(Works& w, const Request& r, ActuationLimit& limit) {
  std::vector<Value> values;
  Reply result = Reply::Ok;
  switch (r.command) {
    case Command::None:
    // None and Quit produce no text to send.
    case Command::Quit: return {};
    // The parser's error code becomes the RPRT result.
    case Command::Invalid: result = r.error; break;
    case Command::GetFreq: values.push_back({"Frequency(Hz)", std::to_string(w.freq.load())}); break;
    case Command::SetFreq: result = setFrequency(w, r.frequency); break;
    // A level's value stands alone in the extended answer too, as Hamlib's daemon gives it.
    case Command::GetLevel: values.push_back({"", levelText(w, r.level)}); break;
    case Command::GetPowerstat:
      values.push_back(
          {"Power Status", std::to_string(static_cast<int>(w.bypassState == 1 ? PowerStat::Standby
                                                                               : PowerStat::Operate))});
      break;
    case Command::SetPowerstat: result = setPowerStat(w, r.powerStat, limit); break;
    case Command::DumpState:
      for (const char* line : kDumpState) values.push_back({"", line});
      break;
    case Command::GetInfo: values.push_back({"Info", infoText(w)}); break;
  }
  return formatReply(r, values, result);
}

}  // namespace varno::control
