/*
 * Simulates the amplifier's controller on a pseudo-terminal line. Incoming bytes are split into
 * ';'-terminated frames. Each frame's two-digit CRC prefix and command pattern are checked, and
 * the frame is answered from state_: queries return readings, and settings change the state and
 * are echoed. Replies get their own CRC prefix and are cut into 16-byte chunks, each timed to the
 * baud rate and released by timer(). Control lines and the public setters change behaviour,
 * carrier, load, temperatures and flags, and tests read or wait for the received commands; state_,
 * behaviour_ and received_ are shared with the serial path under mutex_.
 */
#include "sim/amp_micro.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/clock.h"
#include "platform/log.h"
#include "sim/pty_peer.h"

namespace varno::sim {

namespace {

// Calibration of the shipped band table (assets/opt-set/config.txt): a power P
// reads as the count N, coefficient P / N^2, the same on every band.
constexpr double kFwdWatts = 60, kFwdCount = 2700;
constexpr double kReflWatts = 60, kReflCount = 2700;
constexpr double kPwinWatts = 6, kPwinCount = 2000;
// Fraction of forward power the meter takes off the reflected reading; statusReply therefore adds
// 0.005 × forward before converting, so the reading comes back as the true reflected power.
constexpr double kDirectivity = -0.005;

constexpr double kGain = 10;              // output / drive power
constexpr double kSupplyVolts = 13.8;
constexpr double kEfficiency = 0.55;
constexpr double kCurrentFullScaleA = 14.05;
constexpr double kIdleTempC = 30;
constexpr double kTempRisePerWatt = 0.25;  // steady PA heating with the carrier
constexpr double kPa2Share = 0.8;          // the second PA runs a little cooler
constexpr double kFanCoolingC = 12;        // degrees the fan at 100 % takes off the steady level
constexpr double kAmbientC = 22;
constexpr double kThermalSeconds = 20;     // time constant of the heat sink

// received() drops a partial frame once it reaches this many bytes without a ';', and sends no
// reply.
constexpr size_t kMaxFrame = 512;

// The micro's line: 115200 baud, ten bit times a byte (8N1), and a UART that
// hands received bytes over half a 32-byte FIFO at a time.
constexpr uint64_t kLineBaud = 115200;
constexpr uint64_t kBitsPerByte = 10;
constexpr size_t kUartChunk = 16;

// Integer microseconds, truncated: 16 bytes take 160 bit times, 160000000 / 115200 = 1388 µs.
uint64_t lineTimeUs(size_t bytes) { return bytes * kBitsPerByte * 1000000 / kLineBaud; }

// The fixed 32-character texts of EEPROM pages 0 and 1, sent as 64 hexadecimal digits by
// eepromReply.
const char* const kEeprom0 = "VARNO HF LINEAR AMPLIFIER  SIM  ";
const char* const kEeprom1 = "SN 000001 CAL 2024-01-15        ";
constexpr uint8_t kModelCode = 0x01;
// Page 3 of the EEPROM, sent as 22 hexadecimal digits.
const char* const kPowerMultiplier = "1.000000000";  // 11 characters
const char* const kVersion = "1.02.03";             // 7 characters

// Inverts P = coefficient × N²: N = sqrt(P × Ncal² / Pcal), capped at the 12-bit maximum 4095. For
// example, 15 W forward gives sqrt(15 × 2700² / 60) = 1350. Zero, negative and NaN power give 0.
int countFor(double watts, double calWatts, double calCount) {
  if (!(watts > 0)) return 0;
  double n = std::sqrt(watts * calCount * calCount / calWatts);
  return static_cast<int>(std::lround(std::min(n, 4095.0)));
}

// 10 kOhm NTC (beta 3950) against a 10 kOhm reference, 12-bit converter.
int thermistorCount(double celsius) {
  // Resistance in kOhm from the beta equation referred to 25 °C, then the divider ratio scaled to
  // 4095. At 25 °C r = 10 and the count is lround(2047.5) = 2048; the count falls as the part
  // warms.
  double r = 10.0 * std::exp(3950.0 * (1.0 / (celsius + 273.15) - 1.0 / 298.15));
  return static_cast<int>(std::lround(4095.0 * r / (10.0 + r)));
}

// Two upper-case digits per byte; the cast to uint8_t keeps bytes above 0x7F from sign-extending
// into longer output.
std::string hexBytes(const char* bytes, size_t n) {
  std::string out;
  char pair[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", static_cast<uint8_t>(bytes[i]));
    out += pair;
  }
  return out;
}

// The frame check of the link, CRC-8 with the polynomial x^8 + x^5 + x^4 + 1
// taken least significant bit first (0x8C), start value 0, no final
// inversion: a table of the 256 byte remainders, built once.
struct CrcTable {
  uint8_t remainder[256] = {};
  constexpr CrcTable() {
    for (int byte = 0; byte < 256; ++byte) {
      unsigned r = static_cast<unsigned>(byte);
      // Shifts one bit out each step and folds in the reversed polynomial whenever that bit was 1.
      for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0x8Cu : r >> 1;
      remainder[byte] = static_cast<uint8_t>(r);
    }
  }
};
// constexpr, so the whole table is computed at compile time.
constexpr CrcTable kCrcTable;

// The commands the micro takes, one pattern each, as long as the command:
// '#' a decimal digit, '~' 0 or 1, '$' an upper-case and '%' a lower-case
// hexadecimal digit, '*' any character but ';'; every other character stands
// for itself.
constexpr const char* kCommandPatterns[] = {
    "VSM;",          "ST;",           "TU1;",          "TU0;",          "TU;",
    "SA#;",          "FM;",           "FA###########;", "MT;",          "MT1$$$$$$$$;",
    "FS#####;",      "CPFFFF;",       "AT~~;",         "MP0;",          "MP1;",
    "AB0;",          "AB1;",          "AN#;",          "TS################;", "FN1###;",
    "PS################;", "SF;",    "SF30000%%;",    "GS93490;",      "MR1;",
    "MR0;",          "GM########;",   "GS;",           "GS**********;", "ER000#;",
    "CM#.#########;",
};

// The lengths must be equal, so each pattern also fixes its command's length: "SA3;" matches
// "SA#;" but "SA12;" does not.
bool matchesPattern(const std::string& text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool ok = false;
    switch (pattern[i]) {
      case '#': ok = c >= '0' && c <= '9'; break;
      case '~': ok = c == '0' || c == '1'; break;
      case '$': ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); break;
      case '%': ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); break;
      case '*': ok = c != ';'; break;
      default: ok = c == pattern[i]; break;
    }
    if (!ok) return false;
  }
  return true;
}

// Only a yes or no is needed; which pattern matched is left to answer().
bool isCommand(const std::string& text) {
  for (const char* pattern : kCommandPatterns)
    if (matchesPattern(text, pattern)) return true;
  return false;
}

// The station sends its CRC as two lower-case hexadecimal digits.
int lowerHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The refusal the micro answers to a frame it does not take: the letters and '?'.
std::string refusal(const std::string& text) { return text.substr(0, std::min<size_t>(2, text.size())) + "?;"; }

// rfind starting at position 0 can only match there, so this is a prefix test.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// One table lookup per byte. The CRC covers the command text after the two digits, including its
// ';'. An empty text gives 0.
uint8_t linkCrc8(std::string_view text) {
  uint8_t crc = 0;
  for (char c : text) crc = kCrcTable.remainder[crc ^ static_cast<uint8_t>(c)];
  return crc;
}

// Only a symbolic link whose target cannot be stat'ed is removed. Regular files and links to
// existing targets stay.
void removeStaleDeviceLink(const std::string& hostPath) {
  struct stat target{};
  struct stat link{};
  if (lstat(hostPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && stat(hostPath.c_str(), &target) != 0)
    unlink(hostPath.c_str());
}

// received_ keeps at most keptCommands entries. The log is opened in append mode, and start() runs
// last, once log_ and received_ are set up.
AmpMicro::AmpMicro(std::string devicePath, std::string logFile, std::string controlFifo, size_t keptCommands)
    : PtyPeer(std::move(devicePath), std::move(controlFifo)), received_(keptCommands) {
  if (!logFile.empty()) log_ = std::fopen(logFile.c_str(), "a");
  start();
}

AmpMicro::~AmpMicro() {
  // stop() comes before the log is closed, reversing the constructor's order.
  stop();
  if (log_) std::fclose(log_);
}

// A frame may arrive over several calls; rx_ carries the partial frame between them. On ';' the
// swap hands the whole frame, terminator included, to handleFrame and leaves rx_ empty for the
// next.
void AmpMicro::received(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    rx_ += static_cast<char>(bytes[i]);
    if (bytes[i] == ';') {
      std::string frame;
      frame.swap(rx_);
      handleFrame(frame);
    } else if (rx_.size() >= kMaxFrame) {
      rx_.clear();
    }
  }
}

void AmpMicro::handleFrame(const std::string& frame) {
  logLine(">", frame);
  // The station's write is instant on the pseudo-terminal; on the line the
  // command's bytes take their time before the micro can answer.
  lineFreeUs_ = std::max(lineFreeUs_, plat::nowUs() + lineTimeUs(frame.size()));
  // Frames shorter than three characters are logged and occupy the line, but are neither recorded
  // nor answered.
  if (frame.size() < 3) return;
  const std::string text = frame.substr(2);
  // Upper-case or non-hex digits give -1, so such a frame fails the CRC and is refused.
  const int high = lowerHexDigit(frame[0]), low = lowerHexDigit(frame[1]);
  const bool crcOk = high >= 0 && low >= 0 && high * 16 + low == linkCrc8(text);

  std::string reply;
  AmpBehaviour behaviour;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded with its CRC result before the reset check, so tests see commands even while the
    // micro stays silent; notify_all wakes waitForCommands.
    received_.push({text, crcOk});
    changed_.notify_all();
    behaviour = behaviour_;
    if (state_.heldInReset) return;  // being flashed: the micro says nothing
    // The reply is built under the lock because answer() reads and writes state_; sending happens
    // after unlocking, with the behaviour copied.
    reply = crcOk && isCommand(text) ? answer(text) : refusal(text);
  }
  sendReply(reply, behaviour);
}

std::string AmpMicro::answer(const std::string& text) {
  AmpState& s = state_;
  const std::string letters = text.substr(0, std::min<size_t>(2, text.size()));
  char buf[64];
  // atol from a position clamped to the text's end; a position past it reads an empty string and
  // yields 0.
  auto arg = [&text](size_t pos) { return std::atol(text.c_str() + std::min(pos, text.size())); };

  if (text == "ST;") {
    updateTemperatures();
    return statusReply();
  }
  if (text == "VSM;") return std::string("VSM") + kVersion + ";";
  if (text == "FM;") {
    // Eleven zero-padded digits: 7100000 Hz gives "FM000007100000;".
    std::snprintf(buf, sizeof buf, "FM0%011lu;", static_cast<unsigned long>(s.frequency));
    return buf;
  }
  // text[5] is the page digit of "ER000#;".
  if (startsWith(text, "ER000") && text.size() == 7) return eepromReply(text[5]);
  if (text == "MT;") {
    std::snprintf(buf, sizeof buf, "MT%08X;", s.tuneWord);
    return buf;
  }
  if (text == "TU;") return "TU0;";
  if (text == "GS;") return std::string("GS") + s.generalSettings + ";";
  if (text == "GS93490;") return "SE1;";
  if (text == "SF;") {
    std::snprintf(buf, sizeof buf, "SF30000%02x;", s.filterMask);
    return buf;
  }

  // Settings: the micro takes the value and echoes the command.
  if (letters == "SA") {
    s.antenna = static_cast<int>(arg(2));
  } else if (letters == "AN") {
    s.an = static_cast<int>(arg(2));
    routeDrive();
  } else if (letters == "AB") {
    s.bypassed = text == "AB1;";
    routeDrive();
  } else if (letters == "AT" && text.size() == 5) {
    // The first digit is worth 2 and the second 1, so "AT10;" sets attenuator 2.
    s.attenuator = (text[2] == '1' ? 2 : 0) + (text[3] == '1' ? 1 : 0);
  } else if (letters == "MP") {
    s.protectionMode = text == "MP1;";
  } else if (text == "CPFFFF;") {
    s.protection = 0;
  } else if (letters == "FA") {
    // strtoul stops at the ';', so only the digits after "FA" count.
    s.frequency = static_cast<uint32_t>(std::strtoul(text.c_str() + 2, nullptr, 10));
  } else if (letters == "FN") {
    s.fanPercent = static_cast<int>(arg(3));
  } else if (letters == "MT" && text.size() == 12) {
    // The eight hexadecimal digits follow "MT1", from index 3.
    s.tuneWord = static_cast<uint32_t>(std::strtoul(text.c_str() + 3, nullptr, 16));
  } else if (letters == "SF" && text.size() == 10) {
    s.filterMask = static_cast<unsigned>(std::strtoul(text.c_str() + 7, nullptr, 16));
  } else if (letters == "GS" && text.size() == 13) {
    std::memcpy(s.generalSettings, text.c_str() + 2, 10);
  } else if (letters == "MR") {
    s.heldInReset = text == "MR1;";
  } else if (letters == "TS" && text.size() == 19) {
    // Four 4-digit fields: "TS0100020003000400;" sets 100, 200, 300, 400.
    for (int i = 0; i < 4; ++i) s.thresholds[i] = std::atoi(text.substr(2 + 4 * i, 4).c_str());
  } else if (letters != "FS" && letters != "TU" && letters != "PS" && letters != "GM" && letters != "CM") {
    return letters + "?;";
  }
  return text;
}

std::string AmpMicro::statusReply() const {
  const AmpState& s = state_;
  const bool tx = s.paKeyed;
  const double swr = s.swrFromTuner ? tunerSwr(s.tuneWord, s.load, s.frequency) : s.swr;
  // Reflection coefficient from SWR: SWR 3 gives gamma 0.5, so a quarter of forward power is
  // reflected.
  const double gamma = (swr - 1) / (swr + 1);
  const double reflectedW = s.forwardW * gamma * gamma;
  // The meter adds the directivity correction: send the count that reads back as reflectedW.
  const int fwd = countFor(s.forwardW, kFwdWatts, kFwdCount);
  const int refl = countFor(reflectedW - kDirectivity * s.forwardW, kReflWatts, kReflCount);
  // When keyed, the drive is forward / 10. Unkeyed, the drive passes straight through, so input
  // equals forward.
  const int pwin = countFor(tx ? s.forwardW / kGain : s.forwardW, kPwinWatts, kPwinCount);
  const double paW = tx ? s.forwardW : 0;
  // Supply current in 4096ths of 14.05 A: 60 W out draws 60 / 7.59 ≈ 7.9 A, a count of about 2305.
  // The min() below caps high powers at 4095.
  const int current = static_cast<int>(paW / (kSupplyVolts * kEfficiency) * 4096 / kCurrentFullScaleA);
  const int temp1 = thermistorCount(s.paTemp[0]);
  const int temp2 = thermistorCount(s.paTemp[1]);

  // st1: bit 0 is AN set, bits 2–3 are the attenuator. st2: bit 0 is transmit, bit 1 is high SWR
  // (forced or flagged), bit 3 is bypass.
  const unsigned st1 = (s.an != 0 ? 1 : 0) | ((s.attenuator & 3) << 2);
  const unsigned st2 = (tx ? 1 : 0) | (s.highSwrForced || microFlagsHighSwr(s.forwardW, swr) ? 2 : 0) |
                       (s.bypassed ? 8 : 0);
  char buf[64];
  // Two status hex digits, six 4-digit counts, the protection byte as low then high nibble, "00",
  // and the forward count again.
  std::snprintf(buf, sizeof buf, "ST%X%X%04d%04d%04d%04d%04d%04d%X%X00%04d;", st1, st2, pwin, fwd, refl,
                std::min(current, 4095), temp1, temp2, s.protection & 0x0F, s.protection >> 4, fwd);
  return buf;
}

void AmpMicro::updateTemperatures() {
  const uint64_t now = plat::nowMs();
  // The first call only records the time. Gaps are capped at 5 s so a long pause does not jump
  // straight to the target.
  const double dt = lastThermalMs_ ? std::min(5.0, (now - lastThermalMs_) / 1000.0) : 0.0;
  // Stamped before the hold check, so releasing a hold later starts from a fresh interval.
  lastThermalMs_ = now;
  AmpState& s = state_;
  if (s.tempHeld) return;
  const double cooling = kFanCoolingC * std::clamp(s.fanPercent, 0, 100) / 100.0;
  // First-order approach: after 20 s a temperature has covered about 63 % of the distance to its
  // target.
  const double approach = 1.0 - std::exp(-dt / kThermalSeconds);
  const double share[2] = {1.0, kPa2Share};
  for (int i = 0; i < 2; ++i) {
    // At 100 W with the fan at 50 %, PA1 aims for 30 + 25 − 6 = 49 °C and PA2 for 30 + 20 − 6 = 44
    // °C; no target falls below 22 °C ambient.
    const double target = std::max(kAmbientC, kIdleTempC + share[i] * kTempRisePerWatt * s.forwardW - cooling);
    s.paTemp[i] += (target - s.paTemp[i]) * approach;
  }
}

std::string AmpMicro::eepromReply(char page) const {
  std::string reply = std::string("ER000") + page;
  switch (page) {
    case '0': reply += hexBytes(kEeprom0, 32); break;
    case '1': reply += hexBytes(kEeprom1, 32); break;
    case '2': {
      // Page 2 is the model code and the variant, four hex digits in all.
      const char identity[2] = {static_cast<char>(kModelCode), static_cast<char>(state_.modelVariant)};
      reply += hexBytes(identity, 2);
      break;
    }
    case '3': reply += hexBytes(kPowerMultiplier, 11); break;
    // Any page but 0–3 gets "ER?;".
    default: return "ER?;";
  }
  return reply + ";";
}

// Normal replies carry their CRC as two upper-case digits; the other behaviours distort the reply
// in one way each, for tests.
void AmpMicro::sendReply(const std::string& text, AmpBehaviour behaviour) {
  char digits[3];
  const uint8_t crc = linkCrc8(text);
  switch (behaviour) {
    case AmpBehaviour::Silent:
      return;
    case AmpBehaviour::Garbage:
      writeBytes("\x01garbage\xff with no end mark\x7f");
      return;
    case AmpBehaviour::ErrorReply: {
      // The reply is replaced by its own refusal, such as "ST?;", with a valid CRC.
      const std::string error = refusal(text);
      std::snprintf(digits, sizeof digits, "%02X", linkCrc8(error));
      writeBytes(digits + error);
      return;
    }
    case AmpBehaviour::BadCrc:
      // The uint8_t cast makes the wrong CRC wrap, so 0xFF turns into 00.
      std::snprintf(digits, sizeof digits, "%02X", static_cast<uint8_t>(crc + 1));
      break;
    case AmpBehaviour::LowerCaseCrc:
      std::snprintf(digits, sizeof digits, "%02x", crc);
      break;
    case AmpBehaviour::NoTerminator:
      std::snprintf(digits, sizeof digits, "%02X", crc);
      // Drops the reply's last character, its ';'.
      writeBytes(digits + text.substr(0, text.size() - 1));
      return;
    case AmpBehaviour::Normal:
      std::snprintf(digits, sizeof digits, "%02X", crc);
      break;
  }
  writeBytes(digits + text);
}

void AmpMicro::writeBytes(const std::string& bytes) {
  logLine("<", bytes);
  // A reply starts once the command has fully arrived and any earlier reply has left.
  const uint64_t start = std::max(lineFreeUs_, plat::nowUs());
  for (size_t at = 0; at < bytes.size(); at += kUartChunk) {
    const size_t n = std::min(kUartChunk, bytes.size() - at);
    // Each chunk is due when its last byte has crossed the line: a 40-byte reply gives chunks of
    // 16, 16 and 8 bytes due at +1388, +2777 and +3472 µs.
    onTheLine_.push_back({start + lineTimeUs(at + n), bytes.substr(at, n)});
  }
  lineFreeUs_ = start + lineTimeUs(bytes.size());
  armLineTimer();
}

void AmpMicro::armLineTimer() {
  if (!onTheLine_.empty()) wakeAtUs(onTheLine_.front().dueUs);
}

// Sends every chunk that has fallen due, in order, then re-arms for the next one.
void AmpMicro::timer() {
  const uint64_t now = plat::nowUs();
  while (!onTheLine_.empty() && onTheLine_.front().dueUs <= now) {
    send(onTheLine_.front().bytes.data(), onTheLine_.front().bytes.size());
    onTheLine_.pop_front();
  }
  armLineTimer();
}

void AmpMicro::lineClosed() {
  // A partial frame and any chunks not yet sent are discarded.
  rx_.clear();
  onTheLine_.clear();
}

void AmpMicro::controlDone(const std::string& line) {
  logLine("#", line);  // a script may wait for it before it counts on the change
}

// The first word picks the action. "carrier W" lets the SWR follow the tuner and load, while
// "carrier W S" fixes it at S. "temp A B" holds both temperatures and "temp auto" releases them.
// "prot" reads hexadecimal. Unknown words are logged, and empty lines are ignored.
void AmpMicro::control(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  static const struct {
    const char* word;
    AmpBehaviour behaviour;
  } kBehaviours[] = {{"normal", AmpBehaviour::Normal},     {"silent", AmpBehaviour::Silent},
                     {"badcrc", AmpBehaviour::BadCrc},     {"error", AmpBehaviour::ErrorReply},
                     {"garbage", AmpBehaviour::Garbage},   {"noterm", AmpBehaviour::NoTerminator},
                     {"lowercrc", AmpBehaviour::LowerCaseCrc}};
  for (const auto& b : kBehaviours) {
    if (word == b.word) {
      setBehaviour(b.behaviour);
      return;
    }
  }
  if (word == "reset") {
    reportMicroReset();
  } else if (word == "carrier") {
    double watts = 0, swr = 1;
    in >> watts;
    if (in >> swr)
      setCarrier(watts, swr);
    else
      setCarrier(watts);
  } else if (word == "load") {
    double r = 50, x = 0;
    in >> r >> x;
    setAntenna(AntennaLoad::fixed(r, x));
  } else if (word == "vertical") {
    double height = 0, radius = 0, loss = 0;
    // Needs all three numbers and a positive height and radius; otherwise the line is only logged.
    if (in >> height >> radius >> loss && height > 0 && radius > 0)
      setAntenna(AntennaLoad::shortMonopole(height, radius, loss));
    else
      plat::logErr("amp sim: bad control line \"%s\"", line.c_str());
  } else if (word == "temp") {
    std::string first;
    in >> first;
    double t2 = 0;
    // The hold needs a second number too, so "temp 45" alone releases the hold.
    const bool hold = first != "auto" && static_cast<bool>(in >> t2);
    std::lock_guard<std::mutex> lock(mutex_);
    state_.tempHeld = hold;
    if (hold) {
      state_.paTemp[0] = std::atof(first.c_str());
      state_.paTemp[1] = t2;
    }
  } else if (word == "highswr") {
    int on = 0;
    in >> on;
    std::lock_guard<std::mutex> lock(mutex_);
    state_.highSwrForced = on != 0;
  } else if (word == "prot") {
    unsigned bits = 0;
    in >> std::hex >> bits;
    std::lock_guard<std::mutex> lock(mutex_);
    state_.protection = static_cast<uint8_t>(bits);
  } else if (word == "freq") {
    unsigned long hz = 0;
    in >> hz;
    std::lock_guard<std::mutex> lock(mutex_);
    state_.frequency = static_cast<uint32_t>(hz);
  } else if (!word.empty()) {
    plat::logErr("amp sim: unknown control line \"%s\"", line.c_str());
  }
}

void AmpMicro::logLine(const char* direction, const std::string& text) {
  if (!log_) return;
  std::fprintf(log_, "%s %s\n", direction, text.c_str());
  std::fflush(log_);
}

void AmpMicro::setBehaviour(AmpBehaviour behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviour_ = behaviour;
}

void AmpMicro::reportMicroReset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Bit 0x80 shows in the status reply as a high protection nibble of 8, until "CPFFFF;" clears
  // it.
  state_.protection |= 0x80;
}

void AmpMicro::setCarrier(double forwardW, double swr) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.forwardW = forwardW;
  state_.paKeyed = forwardW > 0;
  // Zero drive makes routeDrive leave this carrier alone.
  state_.driveW = 0;
  // SWR below 1 is raised to 1, keeping gamma at or above 0.
  state_.swr = swr < 1 ? 1 : swr;
  state_.swrFromTuner = false;
}

void AmpMicro::setCarrier(double forwardW) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.forwardW = forwardW;
  state_.paKeyed = forwardW > 0;
  state_.driveW = 0;
  // statusReply then derives the SWR from tuneWord, load and frequency.
  state_.swrFromTuner = true;
}

void AmpMicro::setAntenna(const AntennaLoad& antenna) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.load = antenna;
}

void AmpMicro::setDrive(double driveW) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Negative drive counts as zero; zero drive returns the amplifier to receive.
  state_.driveW = driveW > 0 ? driveW : 0;
  if (state_.driveW > 0) {
    routeDrive();
  } else {
    state_.forwardW = 0;  // the transceiver is back in receive
    state_.paKeyed = false;
  }
}

void AmpMicro::routeDrive() {
  AmpState& s = state_;
  if (!(s.driveW > 0)) return;  // no transceiver carrier: the control line's carrier, if any, stays
  // Keyed only with AN set and bypass off: 5 W drive keyed gives 50 W forward, bypassed it gives 5
  // W.
  s.paKeyed = s.an != 0 && !s.bypassed;
  s.forwardW = s.paKeyed ? s.driveW * kGain : s.driveW;
}

void AmpMicro::setModelVariant(uint8_t variant) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.modelVariant = variant;
}

std::vector<ReceivedCommand> AmpMicro::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers read it without holding the lock.
  return received_.items();
}

std::vector<std::string> AmpMicro::commandTexts() const {
  std::vector<std::string> texts;
  for (const ReceivedCommand& c : commands()) texts.push_back(c.text);
  return texts;
}

void AmpMicro::clearCommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

bool AmpMicro::waitForCommands(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false on timeout; the predicate is checked under the lock, so a frame recorded between
  // checks is not missed.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return received_.total() >= n; });
}

AmpState AmpMicro::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A snapshot copied under the lock.
  return state_;
}

}  // namespace varno::sim
