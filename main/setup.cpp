#include "main/setup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "link/metering.h"
#include "main/station.h"
#include "main/supervisor.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "remote/frames.h"
#include "station/settings_files.h"
#include "station/works.h"
#include "ui/input.h"

namespace varno {

using plat::logErr;
using plat::logInfo;

namespace {

constexpr const char* kSetupFile = "/opt/set/setup.txt";
constexpr const char* kDefaultPass = "varnopairkey";
constexpr size_t kMaxLine = 99;
// The text of a field that has no default of its own.
constexpr const char* kFiller = "1111111111111111111";

// ---- Text fields of the record -------------------------------------------

struct TextField {
  char* text = nullptr;               // string and number fields
  size_t width = 0;                   // bytes including the terminating NUL
  std::atomic<char>* ch = nullptr;    // character fields
};

using FieldOf = TextField (*)(SetupRecord&);

template <size_t N>
TextField text(char (&field)[N]) {
  return {field, N, nullptr};
}
TextField chr(std::atomic<char>& field) { return {nullptr, 1, &field}; }

// Stores a value, cut to the field's width so it never spills over.
void storeText(TextField f, const char* value) {
  if (f.ch) {
    // An empty value would put a NUL into the file on the next write; keep the old one.
    if (value[0] != '\0') f.ch->store(value[0]);
    return;
  }
  size_t n = strnlen(value, f.width - 1);
  std::memcpy(f.text, value, n);
  f.text[n] = '\0';
}

void formatText(TextField f, const char* fmt, int value) {
  std::snprintf(f.text, f.width, fmt, value);
}

std::string textOf(TextField f) {
  if (f.ch) return std::string(1, f.ch->load());
  return std::string(f.text, strnlen(f.text, f.width));
}

// "%d" conversion of a stored number text; false when it holds no number.
bool parseInt(const std::string& s, int& out) {
  const char* p = s.c_str();
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  if (end == p) return false;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  out = static_cast<int>(v);
  return true;
}

// ---- Mirrors --------------------------------------------------------------
// A number key converts its text into a station-record field (load) and is
// formatted back from it before every write (save). A digit key keeps the
// character minus '0' in a byte.

struct Mirror {
  void (*load)(Works&, int value) = nullptr;
  int (*save)(const Works&) = nullptr;    // nullptr: text written back unchanged
  int (*listed)(const Works&) = nullptr;  // value in the listing; nullptr: save's
};

struct DigitMirror {
  void (*load)(Works&, char c) = nullptr;
  char (*save)(const Works&) = nullptr;
};

template <auto Field>
void loadInt(Works& w, int v) {
  (w.*Field).store(static_cast<std::remove_reference_t<decltype((w.*Field).load())>>(v));
}
template <auto Field>
int saveInt(const Works& w) {
  return static_cast<int>((w.*Field).load());
}
template <auto Field>
constexpr Mirror intMirror{loadInt<Field>, saveInt<Field>, nullptr};

template <auto* Global>
void loadGlobal(Works&, int v) {
  Global->store(v);
}
template <auto* Global>
int saveGlobal(const Works&) {
  return static_cast<int>(Global->load());
}
template <auto* Global>
constexpr Mirror globalMirror{loadGlobal<Global>, saveGlobal<Global>, nullptr};

// value / Divisor, written back as mirror x Divisor rounded to the nearest whole
// number: truncation would turn 0.53 x 100 = 52.99998 into 52, and every write
// would lower the setting a little more.
template <auto Field, int Divisor>
void loadScaled(Works& w, int v) {
  using T = decltype((w.*Field).load());
  (w.*Field).store(static_cast<T>(v) / static_cast<T>(Divisor));
}
template <auto Field, int Divisor>
int saveScaled(const Works& w) {
  using T = decltype((w.*Field).load());
  return static_cast<int>(std::lround((w.*Field).load() * static_cast<T>(Divisor)));
}
template <auto Field, int Divisor>
constexpr Mirror scaledMirror{loadScaled<Field, Divisor>, saveScaled<Field, Divisor>, nullptr};

template <auto* Global, int Divisor>
void loadScaledGlobal(Works&, int v) {
  Global->store(static_cast<double>(v) / Divisor);
}
template <auto* Global, int Divisor>
int saveScaledGlobal(const Works&) {
  return static_cast<int>(std::lround(Global->load() * Divisor));
}
template <auto* Global, int Divisor>
constexpr Mirror scaledGlobalMirror{loadScaledGlobal<Global, Divisor>, saveScaledGlobal<Global, Divisor>, nullptr};

template <auto Field, int Offset>
void loadDigit(Works& w, char c) {
  using T = decltype((w.*Field).load());
  (w.*Field).store(static_cast<T>(c - '0' - Offset));
}
template <auto Field, int Offset>
char saveDigit(const Works& w) {
  return static_cast<char>('0' + Offset + (w.*Field).load());
}
template <auto Field, int Offset = 0>
constexpr DigitMirror digitMirror{loadDigit<Field, Offset>, saveDigit<Field, Offset>};

// OffsetPlot: tenths of a dB, as the menu steps it. (Dividing as integers
// first would drop the tenth the menu wrote, at every restart.)
constexpr Mirror offsetPlotMirror{
    [](Works& w, int v) { w.offsetPlot.store(v / 10.0); },
    [](const Works& w) { return static_cast<int>(std::lround(w.offsetPlot.load() * 10)); },
    [](const Works& w) { return static_cast<int>(w.offsetPlot.load()); }};

// Multiplier: the period is the value times 240 frames; the text is kept as read.
// A value outside the periods the pair can carry is brought to the nearest one:
// a period of none or fewer frames would stop the capture.
void loadMultiplier(Works& w, int v) {
  const int used = std::clamp(v, frame::kMinMultiplier, frame::kMaxMultiplier);
  if (used != v)
    logErr("Multiplier %d outside %d-%d: %d used", v, frame::kMinMultiplier, frame::kMaxMultiplier, used);
  w.audioPeriod.store(used * frame::kPeriodStep);
}
constexpr Mirror multiplierMirror{loadMultiplier, nullptr, [](const Works& w) { return w.audioPeriod.load(); }};

constexpr DigitMirror autoTuneModeMirror{
    [](Works& w, char c) { w.autoTuneMode.store(static_cast<uint8_t>(c - '0')); },
    [](const Works& w) { return static_cast<char>('0' + (w.autoTuneMode.load() & 1)); }};

// ---- The keys -------------------------------------------------------------

enum class Kind { Char, String, Number };

struct SetupKey {
  const char* key;
  Kind kind;
  FieldOf field;            // nullptr: no text field (TcpPort)
  const char* defaultText;  // nullptr: keeps the filler
  Mirror number{};
  DigitMirror digit{};
};

#define FIELD(name) [](SetupRecord& r) { return text(r.name); }
#define CHAR(name) [](SetupRecord& r) { return chr(r.name); }

// In the order of the record; this is also the order of the LOG_INFO listing.
const SetupKey kKeys[] = {
    {"EnableKeyb", Kind::Char, CHAR(EnableKeyb), "1"},
    {"EnableSpi", Kind::Char, CHAR(EnableSpi), "0"},
    {"EnableTouch", Kind::Char, CHAR(EnableTouch), "0"},
    {"DelayedTouch", Kind::Char, CHAR(DelayedTouch), "0"},
    {"EnableRead", Kind::Char, CHAR(EnableRead), "0"},
    {"EnableWrite", Kind::Char, CHAR(EnableWrite), "0"},
    {"EnableCAT", Kind::Char, CHAR(EnableCAT), "0"},
    {"EnableLinear", Kind::Char, CHAR(EnableLinear), "1"},
    {"EnableTime", Kind::Char, CHAR(EnableTime), "1"},
    {"EnableGPIO", Kind::Char, CHAR(EnableGPIO), "1"},
    {"WebSocket", Kind::Char, CHAR(WebSocket), "1"},
    {"Pitch", Kind::String, FIELD(Pitch), "2500"},
    {"Quality", Kind::String, FIELD(Quality), "100"},
    {"AudioIn", Kind::String, FIELD(AudioIn), "hw:1"},
    {"EnableFFT", Kind::Char, CHAR(EnableFFT), "0"},
    {"Enable1600", Kind::Char, CHAR(Enable1600), "1"},
    {"Divide", Kind::Number, FIELD(Divide), nullptr, intMirror<&Works::divide>},
    {"InChannels", Kind::String, FIELD(InChannels), "1"},
    {"AudioCompress", Kind::Number, FIELD(AudioCompress), "64000", intMirror<&Works::audioCompress>},
    {"Multiplier", Kind::Number, FIELD(Multiplier), "2", multiplierMirror},
    {"AudioOut", Kind::String, FIELD(AudioOut), "hw:1"},
    {"Server", Kind::String, FIELD(Server), "127.0.0.1"},
    {"TcpPort", Kind::Number, nullptr, nullptr, intMirror<&Works::tcpPort>},
    {"CatPort", Kind::String, FIELD(CatPort), "/dev/ttyUSB0"},
    {"SerPort", Kind::String, FIELD(SerPort), "/dev/ttyUSB1"},
    {"LinPort", Kind::String, FIELD(LinPort), "/dev/ttyAMA0"},
    {"NumAntenna", Kind::Char, CHAR(NumAntenna), "1", {}, digitMirror<&Works::numAntenna, 1>},
    {"EnablePwrPeak", Kind::Char, CHAR(EnablePwrPeak), "0", {}, digitMirror<&Works::enablePwrPeak>},
    {"TempMode", Kind::Char, CHAR(TempMode), "0", {}, digitMirror<&Works::tempMode>},
    {"FreqSensIn", Kind::Char, CHAR(FreqSensIn), "0", {}, digitMirror<&Works::freqSensIn>},
    {"FreqPeriodTime", Kind::Number, FIELD(FreqPeriodTime), "10", intMirror<&Works::freqPeriodTime>},
    {"Attenuator", Kind::Char, CHAR(Attenuator), "0", {}, digitMirror<&Works::attenuator>},
    {"AttenuatorTune", Kind::Char, CHAR(AttenuatorTune), "0", {}, digitMirror<&Works::attenuatorTune>},
    {"SWRescAutoTune", Kind::Number, FIELD(SWRescAutoTune), "0", scaledMirror<&Works::swrEscAutoTune, 100>},
    {"ViewTimeStr", Kind::Char, CHAR(ViewTimeStr), "0", {}, digitMirror<&Works::viewTimeStr>},
    {"ViewTemp", Kind::Char, CHAR(ViewTemp), "0", {}, digitMirror<&Works::viewTemp>},
    {"MaxTemperature", Kind::Number, FIELD(MaxTemperature), "600", scaledMirror<&Works::maxTemperature, 10>},
    {"MaxTemperature2", Kind::Number, FIELD(MaxTemperature2), nullptr, scaledMirror<&Works::maxTemperature2, 10>},
    {"AutoTuneMaxCicli", Kind::Char, CHAR(AutoTuneMaxCicli), "0", {}, digitMirror<&Works::autoTuneMaxCicli>},
    {"PowerUnits", Kind::Char, CHAR(PowerUnits), "0", {}, digitMirror<&Works::powerUnits>},
    {"SaveScreenIdx", Kind::Char, CHAR(SaveScreenIdx), "0", {}, digitMirror<&Works::saveScreenIdx>},
    {"AutoTuneMode", Kind::Char, CHAR(AutoTuneMode), "0", {}, autoTuneModeMirror},
    {"MaxTempAllowed", Kind::Number, FIELD(MaxTempAllowed), "700", intMirror<&Works::maxTempAllowed>},
    {"PSpar1", Kind::Number, FIELD(PSpar1), "3", intMirror<&Works::psPar1>},
    {"PSpar2", Kind::Number, FIELD(PSpar2), "150", intMirror<&Works::psPar2>},
    {"PSpar3", Kind::Number, FIELD(PSpar3), "900", intMirror<&Works::psPar3>},
    {"PSpar4", Kind::Number, FIELD(PSpar4), "100", intMirror<&Works::psPar4>},
    {"Isteresi1", Kind::Char, CHAR(Isteresi1), "3", {}, digitMirror<&Works::isteresi1>},
    {"Isteresi2", Kind::Char, CHAR(Isteresi2), "3", {}, digitMirror<&Works::isteresi2>},
    {"OffsetPlot", Kind::Number, FIELD(OffsetPlot), "0", offsetPlotMirror},
    {"RefLevelPlot", Kind::Number, FIELD(RefLevelPlot), "0", intMirror<&Works::refLevelPlot>},
    {"RefPosPlot", Kind::Number, FIELD(RefPosPlot), "10", intMirror<&Works::refPosPlot>},
    {"PointDivPlot", Kind::Number, FIELD(PointDivPlot), "10", intMirror<&Works::pointDivPlot>},
    {"CatSerialPort", Kind::String, FIELD(CatSerialPort), "/dev/ttyUSB1"},
    {"TUNEenabled", Kind::Number, FIELD(TUNEenabled), "0", intMirror<&Works::tuneEnabled>},
    {"NumBanco", Kind::Number, FIELD(NumBanco), "1", intMirror<&Works::numBanco>},
    {"GMpar1", Kind::Number, FIELD(GMpar1), "2", intMirror<&Works::gmPar1>},
    {"GMpar2", Kind::Number, FIELD(GMpar2), "100", intMirror<&Works::gmPar2>},
    {"Peak_media", Kind::Number, FIELD(Peak_media), "2", globalMirror<&fattoremedia>},
    {"Peak_ValDec", Kind::Number, FIELD(Peak_ValDec), "10", scaledGlobalMirror<&PeakDecrement, 10>},
    {"Peak_TimeDec", Kind::Number, FIELD(Peak_TimeDec), "1", globalMirror<&PeakDecrementTime>},
    {"Peak_Time", Kind::Number, FIELD(Peak_Time), "3000", globalMirror<&TimerPeakSec>},
    {"MAXbank", Kind::Number, FIELD(MAXbank), "20", intMirror<&Works::maxBank>},
    {"BTN_longpress_Time", Kind::Number, FIELD(BTN_longpress_Time), "5", scaledGlobalMirror<&TIME_LONG_PRESS, 10>},
    {"EnableDebug", Kind::Char, CHAR(EnableDebug), "1", {}, digitMirror<&Works::enableDebug>},
    {"EnableLOGTemp", Kind::Char, CHAR(EnableLOGTemp), "1", {}, digitMirror<&Works::enableLogTemp>},
    {"AudioBuffers", Kind::Number, FIELD(AudioBuffers), "10", intMirror<&Works::audioBuffers>},
    {"AutoTuneTipo", Kind::Char, CHAR(AutoTuneTipo), "0"},
    {"CPUTempVentola", Kind::Number, FIELD(CPUTempVentola), "75", intMirror<&Works::cpuTempVentola>},
    {"CPUPercVentola", Kind::Number, FIELD(CPUPercVentola), "70", intMirror<&Works::cpuPercVentola>},
};
#undef FIELD
#undef CHAR
static_assert(std::size(kKeys) == kSetupKeyCount);

// The order of the lines in the file.
const char* const kWriteOrder[kSetupKeyCount] = {
    "EnableKeyb", "EnableSpi", "EnableTouch", "DelayedTouch", "EnableGPIO", "EnableRead", "EnableWrite",
    "EnableCAT", "EnableLinear", "EnableTime", "WebSocket", "Pitch", "Quality", "AudioIn", "InChannels",
    "AudioCompress", "Multiplier", "AudioOut", "Server", "TcpPort", "CatPort", "SerPort", "LinPort",
    "NumAntenna", "EnablePwrPeak", "TempMode", "FreqSensIn", "FreqPeriodTime", "Attenuator",
    "AttenuatorTune", "SWRescAutoTune", "ViewTimeStr", "ViewTemp", "MaxTemperature", "MaxTemperature2",
    "AutoTuneMaxCicli", "PowerUnits", "SaveScreenIdx", "AutoTuneMode", "EnableFFT", "Divide",
    "MaxTempAllowed", "PSpar1", "PSpar2", "Isteresi1", "Isteresi2", "PSpar3", "PSpar4", "OffsetPlot",
    "RefLevelPlot", "RefPosPlot", "PointDivPlot", "CatSerialPort", "TUNEenabled", "NumBanco", "GMpar1",
    "GMpar2", "Peak_media", "Peak_ValDec", "Peak_TimeDec", "Peak_Time", "MAXbank", "BTN_longpress_Time",
    "EnableDebug", "Enable1600", "EnableLOGTemp", "AudioBuffers", "AutoTuneTipo", "CPUTempVentola",
    "CPUPercVentola"};

const SetupKey& keyNamed(const char* name) {
  for (const SetupKey& k : kKeys)
    if (std::strcmp(k.key, name) == 0) return k;
  std::abort();  // the write order names only keys of the table
}

// Stores one value read from the file and updates its mirror.
void applyValue(Works& w, const SetupKey& k, const char* value) {
  SetupRecord& rec = *w.setup;
  if (k.field) storeText(k.field(rec), value);
  switch (k.kind) {
    case Kind::Char:
      if (k.digit.load && value[0] != '\0') k.digit.load(w, value[0]);
      break;
    case Kind::String:
      break;
    case Kind::Number: {
      int v = 0;
      std::string stored = k.field ? textOf(k.field(rec)) : std::string(value);
      if (std::strcmp(k.key, "Divide") == 0) {
        v = std::atoi(stored.c_str());  // atoi: text gives 0
      } else if (!parseInt(stored, v)) {
        break;  // not a number: the mirror keeps its value
      }
      k.number.load(w, v);
      break;
    }
  }
  if (std::strcmp(k.key, "Server") == 0) {
    std::snprintf(w.serverAddr, sizeof w.serverAddr, "%s", rec.Server);
  } else if (std::strcmp(k.key, "EnableFFT") == 0) {
    rec.EnableFFTData.store(rec.EnableFFT.load());
  } else if (std::strcmp(k.key, "Enable1600") == 0) {
    rec.EnableFFTData.store('1');
  }
}

// Formats every mirror back into its text field.
void saveMirrors(Works& w) {
  SetupRecord& rec = *w.setup;
  for (const SetupKey& k : kKeys) {
    if (!k.field) continue;
    TextField f = k.field(rec);
    if (k.kind == Kind::Char && k.digit.save) f.ch->store(k.digit.save(w));
    if (k.kind == Kind::Number && k.number.save) formatText(f, "%d", k.number.save(w));
  }
}

std::string valueText(Works& w, const SetupKey& k) {
  if (!k.field) return std::to_string(k.number.save(w));  // TcpPort
  return textOf(k.field(*w.setup));
}

void logListing(Works& w) {
  for (const SetupKey& k : kKeys) {
    std::string value = valueText(w, k);
    switch (k.kind) {
      case Kind::Char:
        logInfo("%s: -%c-", k.key, value[0]);
        break;
      case Kind::String:
        logInfo("%s: -%s-", k.key, value.c_str());
        break;
      case Kind::Number: {
        int shown = k.number.listed ? k.number.listed(w) : k.number.save(w);
        if (std::strcmp(k.key, "Divide") == 0)
          logInfo("Divide: -%s- -%d-", value.c_str(), shown);
        else
          logInfo("%s: -%d-", k.key, shown);
        break;
      }
    }
  }
}

// Splits one line of the file into a known key and its value.
const SetupKey* matchKey(const std::string& line, const char*& value) {
  for (const SetupKey& k : kKeys) {
    size_t n = std::strlen(k.key);
    if (line.size() >= n + 2 && line.compare(0, n, k.key) == 0 && line[n] == ':' && line[n + 1] == ' ') {
      value = line.c_str() + n + 2;
      return &k;
    }
  }
  return nullptr;
}

}  // namespace

const char* setupKeyName(size_t index) { return index < kSetupKeyCount ? kWriteOrder[index] : nullptr; }

void initSetup(Works& works) {
  InitGlobalVar(works);
  std::snprintf(works.defaultPass, sizeof works.defaultPass, "%s", kDefaultPass);
  // Field by field, each straight to its default: workers read the character
  // fields as run conditions while a factory reset runs, and must never see
  // one pass through another value on the way. Fields without a default text
  // get the filler "1".
  SetupRecord& rec = *works.setup;
  for (const SetupKey& k : kKeys)
    if (k.field) storeText(k.field(rec), k.defaultText ? k.defaultText : kFiller);
  for (std::atomic<char>* flag : {&rec.EnableExtIO, &rec.EnableFFTData, &rec.EnableCatSerial}) flag->store('1');
}

void readSetup(Works& works) {
  initSetup(works);
  std::ifstream in(plat::hostPath(kSetupFile), std::ios::binary);
  if (!in) {
    plat::trace("Init Setup! ");
    writeSetup(works);
    logErr("can't open %s", kSetupFile);
    return;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  applySetupText(works, text);
  logListing(works);
}

void applySetupText(Works& works, std::string_view text) {
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view raw = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // A NUL ends the text of a line; longer lines are cut to what the reader takes.
    std::string line(raw.substr(0, std::min({raw.size(), kMaxLine, raw.find('\0')})));
    // CR LF files are accepted. No value keeps a carriage return at its end: the
    // next read would take one off, and every write would change the setting.
    while (!line.empty() && line.back() == '\r') line.pop_back();
    const char* value = nullptr;
    if (const SetupKey* k = matchKey(line, value)) applyValue(works, *k, value);
  }
}

std::string setupFileText(Works& works) {
  saveMirrors(works);
  std::string contents;
  for (const char* name : kWriteOrder) {
    const SetupKey& k = keyNamed(name);
    contents += k.key;
    contents += ": ";
    contents += valueText(works, k);
    contents += '\n';
  }
  return contents;
}

void writeSetup(Works& works) { writeSettingsFile(kSetupFile, setupFileText(works)); }

}  // namespace varno
