/*
 * Decodes each reply frame from the amplifier micro into the station record and picks the link's
 * next state. A reply flagged with '?', '!' or '&' at position 2, or one with an unknown code,
 * goes to the retry handler. An "ST" status reply updates bypass, attenuator, errors,
 * measurements, fan and temperatures, then chooses the next command itself. Any other known reply
 * is looked up by its two letters in a table, decoded, and followed by NextCmdPriority. It also
 * builds the fixed-position status text and issues the attenuator and protection commands.
 */
#include "link/replies.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "link/fan.h"
#include "link/linear.h"
#include "link/metering.h"
#include "platform/log.h"
#include "station/works.h"

namespace varno {

using plat::trace;

namespace {

constexpr unsigned kPauseAfterStatusMs = 10;
constexpr unsigned kPauseAfterReplyMs = 20;

// Error codes raised by the status reply.
constexpr int kErrHighSwr = 1;
constexpr int kErrInputPower = 3;
constexpr int kErrComm = 4;
constexpr int kErrProtection = 15;
constexpr int kErrMicroReset = 16;
constexpr int kErrBand = 19;

// Status protection byte.
constexpr uint8_t kProtBand = 0x40;
constexpr uint8_t kProtInputPower = 0x20;
constexpr uint8_t kProtMicroReset = 0x80;
constexpr uint8_t kProtTripped = 0x5F;  // bits 0-4 and 6 put the amplifier in protection

// Status byte 2.
constexpr uint8_t kSt2Transmitting = 0x01;
constexpr uint8_t kSt2HighSwr = 0x02;
constexpr uint8_t kSt2HoldProtection = 0x04;
constexpr uint8_t kSt2Bypassed = 0x08;

// Names of protection bits 0..4, for the second line of error 15.
constexpr const char* kProtectionNames[] = {"I OUT", "REFL", "FWD", "SENS PW", "FILTER TX"};

// Indexed by the attenuator value 0..3: bit 1 is the 3 dB pad and bit 0 the 2 dB pad.
constexpr const char* kAttenuatorStateLog[] = {
    "STATE DA ERRORE : attenuatore 3dB=off 2dB=off\n", "STATE DA ERRORE : attenuatore 3dB=off 2dB=on\n",
    "STATE DA ERRORE : attenuatore 3dB=on 2dB=off\n", "STATE DA ERRORE : attenuatore 3dB=on 2dB=on\n"};

// Upper limits of the peak power reading pwrPeakIn: the high-power variant, then every other.
constexpr float kPeakCapHighPower = 130.0f;
constexpr float kPeakCapStandard = 70.0f;

// A reply as received: the characters before its ';' are its fields. Fields
// are read only where the reply has them.
struct Reply {
  const char* text;
  size_t len;      // characters before the ';'
  size_t textLen;  // the whole text, for the log lines

  // True only when the whole field lies before the ';'.
  bool has(size_t pos, size_t width = 1) const { return pos + width <= len; }
  char at(size_t pos) const { return text[pos]; }
  int logLen() const { return static_cast<int>(textLen); }
};

// A decimal field of `width` characters parsed as strtoll does (a count below
// 0 reads as 0), or -1 when the reply does not reach it. In 64 bits on every
// processor: an eleven-digit field saturates a 32-bit long, and a value too
// large would then pass as the largest one.
int64_t decimalField(const Reply& r, size_t pos, size_t width) {
  if (!r.has(pos, width)) return -1;
  // Zero-filled so the copied digits are terminated; every caller passes a width of at most 11.
  // strtoll stops at the first non-digit, so "12ab" reads as 12 and a field with no digits as 0.
  char digits[16] = {};
  std::memcpy(digits, r.text + pos, width);
  const int64_t v = std::strtoll(digits, nullptr, 10);
  return v < 0 ? 0 : v;
}

// -1 both beyond the ';' and for a character that is not a decimal digit.
int digitAt(const Reply& r, size_t pos) {
  if (!r.has(pos)) return -1;
  char c = r.at(pos);
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

// Two hexadecimal digits, high first; the low 8 bits are kept as they come.
uint8_t hexByte(char high, char low) {
  // For example, '4' then '0' gives 0x40.
  return static_cast<uint8_t>((charToInt(high) * 16 + charToInt(low)) & 0xFF);
}

// Clears the two low bits of errFlags. Every caller does so only when bit 1 is set.
void clearDisplayFlags(Works& w) { w.errFlags &= static_cast<uint8_t>(~0x03); }

// ---- Status reply ----------------------------------------------------------

void reconcileBypass(Works& w, const Reply& r) {
  // The micro's bypass bit overrides the stored state only when it agrees with the last command,
  // e.g. reported on, stored off, commanded on. A disagreement with the command is left alone
  // unless error 4 is active, below.
  const bool bypassed = w.stStatus2 & kSt2Bypassed;
  if (bypassed && w.bypassState == 0 && w.bypassCmd == 1) {
    w.bypassState = 1;
    trace("--------------- AMPL ERRORE : bypass on %.*s\n", r.logLen(), r.text);
  }
  if (!bypassed && w.bypassState == 1 && w.bypassCmd == 0) {
    w.bypassState = 0;
    trace("--------------- AMPL ERRORE : bypass off %.*s\n", r.logLen(), r.text);
  }
  if (!ExistError(w, kErrComm)) return;
  // Without a working link the commanded state means nothing: follow the micro.
  if (bypassed && w.bypassState == 0) {
    w.bypassState = 1;
    trace("STATE DA ERRORE : bypass on\n");
  } else if (!bypassed && w.bypassState == 1) {
    w.bypassState = 0;
    trace("STATE DA ERRORE : bypass off\n");
  }
}

void reconcileAttenuator(Works& w) {
  // Skipped while a tune runs, or while the last acknowledged AT value differs from the stored
  // one, because a change is still awaiting its echo.
  if (w.tunePhase != 0 || w.attAck != w.attenuator) return;  // a change is in flight
  // Bits 2-3 of status byte 1; for example, stStatus1 0x0C gives 3, both pads on.
  const uint8_t reported = (w.stStatus1 >> 2) & 0x03;
  if (reported == w.attenuator) return;
  w.attenuator = reported;
  w.attLabel = reported;
  w.captionRequests |= kCaptionAttenuator;
  trace("%s", kAttenuatorStateLog[reported]);
}

void statusErrors(Works& w) {
  const uint8_t s2 = w.stStatus2;
  const uint8_t prot = w.stProt;

  // The "MR0;" reply sets bit 0 and clears bit 1. Bit 1 here marks error 16 as raised, so later
  // status replies with the reset bit do not add it again until the next "MR0;".
  if ((prot & kProtMicroReset) && (w.microResetFlags & 0x01) && !(w.microResetFlags & 0x02)) {
    AddErrore(w, kErrMicroReset);
    w.microResetFlags |= 0x02;
    trace("Add Err RESET MICRO\n");
  }

  if (prot & kProtTripped) {
    if (prot & kProtBand) {
      AddErrore(w, kErrBand);
    } else {
      // The highest set bit among 0..4 names the second line. For example, prot 0x05 gives "FWD"
      // (bit 2). The band bit takes precedence as error 19 above.
      int highest = 0;
      for (int bit = 0; bit < static_cast<int>(std::size(kProtectionNames)); ++bit)
        if (prot & (1 << bit)) highest = bit;
      setLinkText(w.errTab[kErrProtection].line2, kProtectionNames[highest]);
      AddErrore(w, kErrProtection);
    }
  } else {
    DeleteErrore(w, kErrProtection);
    if (w.errFlags & 0x02) clearDisplayFlags(w);
  }

  // Raised only with anValue 1, no tune phase and bits 1-4 of autoTuneMode clear.
  if ((prot & kProtInputPower) && w.anValue == 1 && w.tunePhase == 0 && (w.autoTuneMode & 0x1E) == 0)
    AddErrore(w, kErrInputPower);

  if (s2 & kSt2HighSwr) {
    AddErrore(w, kErrHighSwr);
  } else {
    DeleteErrore(w, kErrHighSwr);
    if (w.errFlags & 0x02) clearDisplayFlags(w);
  }
  if (!(s2 & kSt2HoldProtection) && (w.errFlags & 0x02)) clearDisplayFlags(w);

  // Runs once, on the first transmitting status with logging enabled. tempLogActive stops it from
  // repeating.
  if (w.enableLogTemp == 1 && (s2 & kSt2Transmitting) && !w.tempLogActive) {
    trace("REMOVE file LOG \n");
    LogTempFunction(w, -1);
    LogTempFunction(w, 0);
    w.tempLogActive = 1;
  }
}

// Readings at the top of the sensor's range bring the mean to that top: in
// floating point the mean alone would stop just under it, where no limit
// check at the top could see it.
void smoothTemperature(std::atomic<float>& stored, float t) {
  constexpr float kCloseToTheTop = 0.1f;
  const float old = stored;
  // A stored 0 counts as no reading yet, so the first reading is taken as it is. After that, for
  // example, old 50 and new 60 give (450+60)/10 = 51.
  const float mean = old == 0.0f ? t : (old * 9 + t) / 10;
  stored = t >= kTempReadMax && mean > kTempReadMax - kCloseToTheTop ? t : mean;
}

void statusMeasurements(Works& w, const Reply& r) {
  // Looked up once per status reply, at works.freq.
  const float k0 = SearchK(w, 0), k1 = SearchK(w, 1), k2 = SearchK(w, 2), k3 = SearchK(w, 3);
  auto square = [](int64_t c) { return static_cast<float>(c) * static_cast<float>(c); };

  // Fields are four decimal digits each from position 4: input, forward, reflected, current and
  // two temperatures, then the peak at 32. A field the reply does not reach keeps its previous
  // value. For example, forward count 1000 with the built-in coefficient gives about 5.16 W.
  if (int64_t c = decimalField(r, 4, 4); c >= 0) {
    w.rawPw = static_cast<uint16_t>(c);
    w.pwrIn = k2 * square(c);
  }
  if (int64_t c = decimalField(r, 8, 4); c >= 0) {
    w.rawFwd = static_cast<uint16_t>(c);
    w.pwrFwd = k0 * square(c);
  }
  if (int64_t c = decimalField(r, 12, 4); c >= 0) {
    w.rawRefl = static_cast<uint16_t>(c);
    // The directivity term k3 times the forward power can be negative (built-in -0.007), so the
    // result is clamped at 0. For example, 0.5 W minus 0.007*100 W gives -0.2, stored as 0.
    const float refl = k1 * square(c) + k3 * w.pwrFwd;
    w.pwrRefl = refl < 0 ? 0.0f : refl;
  }
  // Uses pwrFwd and pwrRefl as now stored, including earlier values for fields this reply lacked.
  w.swr = SwrFromPowers(w.pwrFwd, w.pwrRefl);
  // Kept as the raw count; PaCurrentAmps converts it to amperes when the status text is built.
  if (int64_t c = decimalField(r, 16, 4); c >= 0) w.rawCurrent = static_cast<float>(c);
  if (int64_t c = decimalField(r, 20, 4); c >= 0) smoothTemperature(w.tempPa1, CalcolaTemp(static_cast<int>(c)));
  if (int64_t c = decimalField(r, 24, 4); c >= 0) smoothTemperature(w.tempPa2, CalcolaTemp(static_cast<int>(c)));
  if (w.enablePwrPeak == 1) {
    if (int64_t c = decimalField(r, 32, 4); c >= 0) {
      const float cap = w.modelVariant == '1' ? kPeakCapHighPower : kPeakCapStandard;
      const float p = k0 * square(c);
      w.pwrPeakIn = p > cap ? cap : p;
    }
  }
}

int nextAfterStatus(Works& w) {
  // Phase 0 takes a queued command or else the frequency poll. Phase 1 steps the auto-tune hook
  // and sends the tune word. Phases 2 and 3 send a clear-protections or a status poll once and
  // fall back to phase 1. Any other phase keeps polling status.
  switch (w.tunePhase) {
    case 0:
      return cmdRingEmpty(w) ? kLinkFreqPoll : takeQueuedState(w, kLinkFreqPoll);
    case 1:
      callHook(w.hooks.stepAutoTune, w);
      return kCmdTuneWord;
    case 2:
      w.tunePhase = 1;
      return kCmdClearProtections;
    case 3:
      w.tunePhase = 1;
      return kLinkStatusPoll;
    default:
      return kLinkStatusPoll;
  }
}

unsigned decodeStatus(Works& w, const Reply& r) {
  // A pending error reset is completed on the next status reply, and its phase is cleared.
  if (w.errResetPhase == 2) {
    GestErroreSerial(w);
    trace(">>> ERRORI: End Gest Errori!!\n");
    w.errResetPhase = 0;
  }
  if (r.has(2)) w.stStatus1 = static_cast<uint8_t>(charToInt(r.at(2)) & 0xFF);
  if (r.has(3)) w.stStatus2 = static_cast<uint8_t>(charToInt(r.at(3)) & 0xFF);
  // The protection byte is sent low digit first: position 29 is the high digit, so "04" at 28..29
  // gives 0x40, the band bit.
  if (r.has(28, 2)) w.stProt = hexByte(r.at(29), r.at(28));

  reconcileBypass(w, r);
  reconcileAttenuator(w);
  statusErrors(w);
  // Must come before the temperature checks below, which are passed tempPa1 and tempPa2 as this
  // call smooths them.
  statusMeasurements(w, r);

  searchPercentVentola(w);
  GestTemperatureFunction(w, 2, 0, 23, w.tempPa1, w.maxTemperature);
  GestTemperatureFunction(w, 22, 21, 24, w.tempPa2, w.maxTemperature2);

  // A status reply ends an exchange as well: the next command starts its own retries.
  w.retryCount = 0;
  // Set here, so DecodeCatCmd returns for ST without calling NextCmdPriority.
  linearProcessStatus = nextAfterStatus(w);
  return kPauseAfterStatusMs;
}

// ---- Other replies -----------------------------------------------------------

void eepromPage(Works& w, const Reply& r) {
  // Bytes from position 6, two hexadecimal digits each, high digit first.
  auto pageBytes = [&r](uint8_t* out, size_t n) {
    // All 2n digits must lie before the ';'; otherwise nothing is changed.
    if (!r.has(6, 2 * n)) return false;
    for (size_t i = 0; i < n; ++i) out[i] = hexByte(r.at(6 + 2 * i), r.at(7 + 2 * i));
    return true;
  };
  // 33 zero-filled bytes, so a full 32-byte page or the 11-byte number stays terminated for strtod
  // and the trace.
  uint8_t bytes[33] = {};
  switch (r.has(5) ? r.at(5) : '\0') {
    case '0':
    case '1': {
      // The digit at position 5 selects page 0 or page 1.
      char(&page)[33] = r.at(5) == '0' ? w.eeprom0 : w.eeprom1;
      if (!pageBytes(bytes, 32)) return;
      const char* text = reinterpret_cast<const char*>(bytes);
      setLinkText(page, std::string_view(text, strnlen(text, 32)));
      trace("EE%c:%s\n", r.at(5), text);
      return;
    }
    case '2':
      if (!pageBytes(bytes, 2)) return;
      w.modelCode = bytes[0];
      w.modelVariant = bytes[1];
      // The high-power variant doubles the forward meter's steps to 120.
      number_ofStep_meter_FWD = w.modelVariant == '1' ? 120 : 60;
      trace("EE2: %x %x\n", w.modelCode.load(), w.modelVariant.load());
      return;
    case '3': {
      if (!pageBytes(bytes, 11)) return;
      const char* number = reinterpret_cast<const char*>(bytes);
      const double v = std::strtod(number, nullptr);
      // Only 0 < v < 2 is accepted; anything else, including text that is no number (0), keeps the
      // previous multiplier.
      if (v > 0 && v < 2) w.pwrMultiplier = v;
      trace("EE3: %01.09f (%s , %.*s)\n", w.pwrMultiplier.load(), number, r.logLen(), r.text);
      return;
    }
    default:
      return;
  }
}

void generalSettingsReply(Works& w, const Reply& r) {
  // Starts as a copy of the stored text, so a short reply replaces only the characters it has. The
  // ten settings are at positions 2..11.
  char settings[sizeof w.generalSettings] = {};
  const std::string old = linkText(w.generalSettings);
  std::memcpy(settings, old.data(), old.size());
  for (size_t i = 0; i < 10; ++i) {
    if (!r.has(2 + i)) {  // the ';' came before the tenth character
      trace("ERRORE!! Impostazioni Generali\n");
      break;
    }
    settings[i] = r.at(2 + i);
  }
  setLinkText(w.generalSettings, settings);
  trace("Impostazioni Generali : %s (%.*s)\n", settings, r.logLen(), r.text);
}

// A reply other than ST by its two letters: the label its text is logged
// with (nullptr: not logged) and what it changes (nullptr: an acknowledgement).
struct ReplyRow {
  const char* code;
  const char* label;
  void (*decode)(Works&, const Reply&);
};

// Searched in order by the reply's first two characters.
const ReplyRow kReplyRows[] = {
    {"VS", nullptr,
     [](Works& w, const Reply& r) {
       // Seven characters from position 3.
       if (r.has(3, 7)) setLinkText(w.microVersion, std::string_view(r.text + 3, 7));
     }},
    {"TU", nullptr,
     [](Works& w, const Reply& r) {
       if (int d = digitAt(r, 2); d >= 0) w.tuneReply = static_cast<uint8_t>(d);
     }},
    {"SA", nullptr,
     [](Works& w, const Reply& r) {
       // The antenna digit is 1-based in the reply and stored 0-based: "SA2;" gives numAntenna 1.
       // A digit 0 is ignored.
       if (int d = digitAt(r, 2); d >= 1) w.numAntenna = d - 1;
     }},
    {"FM", nullptr,
     [](Works& w, const Reply& r) {
       // Eleven digits from position 3, parsed in 64 bits. Only 1..INT_MAX is stored; 0 or a
       // missing field leaves freqMeter as it was.
       if (int64_t v = decimalField(r, 3, 11); v >= 1 && v <= INT_MAX) w.freqMeter = static_cast<int>(v);
     }},
    {"FA", nullptr, nullptr},
    {"FS", nullptr, nullptr},
    {"MP", nullptr, nullptr},
    {"TS", nullptr, nullptr},
    {"MT", nullptr, nullptr},
    {"CP", nullptr, [](Works& w, const Reply&) { w.errorsMasked &= static_cast<uint8_t>(~0x01); }},
    {"AT", nullptr,
     [](Works& w, const Reply& r) {
       if (r.has(2, 2)) {
         const char a = r.at(2), b = r.at(3);
         // For example, "AT10;" gives attAck 2. Any character other than '0' or '1' leaves attAck
         // unchanged, but it is still traced.
         if ((a == '0' || a == '1') && (b == '0' || b == '1'))
           w.attAck = static_cast<uint8_t>((a - '0') * 2 + (b - '0'));
       }
       trace("ATTENUATORE SET: %x (%x)\n", w.attAck.load(), w.attenuator.load());
     }},
    {"AB", ">> ByPass Ampl: ",
     [](Works& w, const Reply& r) {
       // '1' means bypassed; any other character means not bypassed.
       if (r.has(2)) w.bypassState = r.at(2) == '1' ? 1 : 0;
     }},
    {"AN", nullptr,
     [](Works& w, const Reply& r) {
       if (int d = digitAt(r, 2); d >= 0) {
         // A tune keeps the amplifier out of operation: the late echo of an
         // "AN1;" sent before it started must not turn the tune's queued
         // "AN%d;" into another "AN1;".
         if (w.tunePhase == 0 || d == 0) w.anValue = d;
         // Any AN reply with a digit sets bit 0x20 whenever bit 0x10 of anFlags is set.
         if (w.anFlags & 0x10) w.anFlags |= 0x20;
       }
     }},
    {"FN", "Ventola: ", nullptr},
    {"PS", "Protezioni automatiche setted : ", nullptr},
    {"SF", "Pilotaggio Relè : ", nullptr},
    {"SE", "SERVICE ATTIVO!! : ", nullptr},
    {"MR", "RESET MICRO: ",
     [](Works& w, const Reply& r) {
       // "MR0;" marks a reset in bit 0 and re-arms error 16 by clearing bit 1, as used by
       // statusErrors.
       if (r.has(2) && r.at(2) == '0') {
         w.microResetFlags |= 0x01;
         w.microResetFlags &= static_cast<uint8_t>(~0x02);
       }
       trace("RESET MICRO ----------------------------------  %x\n", w.microResetFlags.load());
     }},
    {"GM", "Impostazioni Generic mode : ", nullptr},
    {"GS", nullptr, generalSettingsReply},
    {"ER", nullptr, eepromPage},
    {"CM", "!!!!!!!!!!!!!!!!!!Impostazioni Moltiplicatore OK: ", nullptr},
};

// Handles a reply other than ST; false when the code is not one of the micro's.
bool decodeReply(Works& w, const Reply& r) {
  if (!r.has(0, 2)) return false;
  for (const ReplyRow& row : kReplyRows) {
    if (r.at(0) != row.code[0] || r.at(1) != row.code[1]) continue;
    if (row.label) trace("%s%.*s\n", row.label, r.logLen(), r.text);
    if (row.decode) row.decode(w, r);
    return true;
  }
  return false;
}

// vsnprintf writes at pos with room to the end of the buffer and appends a NUL. The next field at
// the following position overwrites that NUL, so fields must be written in increasing order.
__attribute__((format(printf, 3, 4))) void putField(char (&buffer)[kStatusTextSize], size_t pos, const char* fmt,
                                                    ...) {
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer + pos, kStatusTextSize - pos, fmt, args);
  va_end(args);
}

// Name of the bank's antenna-table row whose range holds the frequency.
std::string bandNameFor(const Works& w) {
  AntennaRow row;
  // The row name may fill its array with no terminator, hence strnlen.
  if (antennaRowFor(w, w.freq, row) < 0) return "----";
  return std::string(row.name, strnlen(row.name, sizeof row.name));
}

}  // namespace

unsigned DecodeCatCmd(Works& works, const char* text, size_t count) {
  // count includes the two CRC digits, so textLen is the length of text itself.
  if (count <= 2) return 0;
  const size_t textLen = count - 2;
  const void* end = std::memchr(text, ';', textLen);
  // A text with no ';' counts all of its characters as fields.
  const Reply r{text, end ? static_cast<size_t>(static_cast<const char*>(end) - text) : textLen, textLen};

  // The micro flags a rejected command at position 2; the command goes to the retry handler, which
  // gives it up after three retries.
  if (r.has(2) && (r.at(2) == '?' || r.at(2) == '!' || r.at(2) == '&')) {
    trace("---------------------------------------CMD Errato:%.*s\n", r.logLen(), r.text);
    GestRetrayCMD(works);
    return kPauseAfterReplyMs;
  }
  // Returns the status pause and its own next state.
  if (r.has(0, 2) && r.at(0) == 'S' && r.at(1) == 'T') return decodeStatus(works, r);
  if (!decodeReply(works, r)) {
    trace("---------------------------------------cmd non riconosciuto:%.*s\n", r.logLen(), r.text);
    GestRetrayCMD(works);
    return kPauseAfterReplyMs;
  }
  NextCmdPriority(works, kLinkStatusPoll);
  return kPauseAfterReplyMs;
}

int SetAttenuatorCMD(Works& works, int value, int state) {
  static constexpr const char* kText[] = {"AT00;", "AT01;", "AT10;", "AT11;"};
  // Masked to 0..3, so every value picks one of the four texts.
  const char* text = kText[value & 0x03];
  LastCmdSent(works, 'A', 'T', state);
  int rc = writeLinearPort(works.linFD, text, std::strlen(text), works);
  // Set to wait for the reply even when the write returned -1.
  linearProcessStatus = kLinkWaitReply;
  trace(">> %s\n", text);
  return rc;
}

bool AttivaDisattivaProtezione(Works& works, int on) {
  bool queued;
  if (on == 1) {
    queued = queueProtectionCommand(kCmdProtectionOn, works) >= 0;
    // The second command is queued even if the first found no room; the result is false if either
    // failed.
    queued = queueProtectionCommand(kCmdAttenuatorProtect, works) >= 0 && queued;
    trace("PROTEZIONE ON -------------\n");
  } else {
    // Protection off goes through the general queue, not the room kept for protections.
    queued = IncPNTIn_CMDLinear(kCmdProtectionOff, works) >= 0;
    trace("PROTEZIONE OFF -------------\n");
  }
  return queued;
}

void CreaBufferDiStato(const Works& works, char (&buffer)[kStatusTextSize]) {
  const Works& w = works;
  const int mode = w.modeWorkIdx;
  // The hotter of the two PA temperatures.
  const float tempMax = w.tempPa1 > w.tempPa2 ? w.tempPa1 : w.tempPa2;
  const int8_t tunerInstalled = static_cast<int8_t>(w.tuneEnabled.load());
  const int errors = w.errCount;

  putField(buffer, 0, "%-4.4s", bandNameFor(w).c_str());
  putField(buffer, 4, "%c", mode == 1 ? '1' : mode == 2 ? '2' : '0');
  putField(buffer, 5, "%d", w.attenuator.load());
  putField(buffer, 6, "%d", w.numAntenna.load());
  putField(buffer, 7, "%c", w.bypassState ? '1' : '0');
  // A negative tuneEnabled means no tuner ('N'); otherwise 'B' when the tuner is bypassed, else
  // 'T'.
  putField(buffer, 8, "%c", tunerInstalled < 0 ? 'N' : w.tuneBypass ? 'B' : 'T');
  putField(buffer, 9, "%c", w.tunePhase != 0 ? '1' : '0');
  putField(buffer, 10, "%06.02f", w.swr.load());
  putField(buffer, 16, "%06.2f", w.pwrFwd.load());
  putField(buffer, 22, "%06.02f", w.pwrIn.load());
  putField(buffer, 28, "%04.01f", tempMax);
  putField(buffer, 32, "%4.1f", CalvTensVadcAmp(w, w.paVoltAdc));
  putField(buffer, 36, "%04.01f", PaCurrentAmps(w.rawCurrent));
  putField(buffer, 40, "%02d", w.numBanco.load());
  // Byte 42 is the last listed error code plus one, as a raw byte rather than a digit: code 4
  // gives the byte 5. No errors, or a count beyond kErrorCodes, gives '0'.
  buffer[42] = errors <= 0 || errors > kErrorCodes ? '0' : static_cast<char>(w.errList[errors - 1] + 1);
  // Positions 43..50 are filled with '0'. Only position 43 of these falls within the 44 bytes the
  // server sends.
  std::memset(buffer + 43, '0', 8);
  buffer[51] = ';';
  buffer[52] = '\0';
}

}  // namespace varno
