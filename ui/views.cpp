/*
 * Draws three text views into the back buffer from the shared Works state: the status bar under
 * the meters, the red TX marker and the information page shown as an overlay. DrawStatusBar stacks
 * optional debug readings, a key message and two rows of framed boxes: the first holds interface,
 * coax, band, attenuator, antenna, tuner and local or remote, the second temperatures, supply
 * voltage and current. ViewStatusInfo lists versions, serials, power, frequency, temperatures, LAN
 * addresses, link counters and amplifier voltages. Each view first checks overlayFlags and the
 * current screen or page, and returns without drawing when it does not apply; opening the
 * information page also switches the EXT IO link on.
 */
#include "ui/views.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "link/errors.h"
#include "link/metering.h"
#include "radio/trx_params.h"
#include "station/lan_addresses.h"
#include "station/works.h"
#include "tables/banks.h"
#include "ui/fb.h"
#include "ui/screens.h"
#include "ui/text.h"

namespace varno {

namespace {

constexpr int kFont = 8;  // every text of the three views

struct Rgb {
  int r, g, b;
};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kMessage{250, 250, 250};
constexpr Rgb kRed{250, 0, 0};
constexpr Rgb kFirstRowFrame{200, 200, 200};
constexpr Rgb kFirstRowText{0, 200, 255};
constexpr Rgb kSecondRowFrame{100, 100, 100};
constexpr Rgb kSecondRowText{0, 200, 0};

// fwUpdateFlags bit 2: the micro is held in reset for its firmware update.
constexpr uint8_t kMicroInReset = 0x04;
// DrawStatusBar and ViewStatusTX stop at any set bit of overlayFlags; ViewStatusInfo draws only
// when this bit is set.
constexpr int kOverlayStatusView = 0x01;
// Error code passed to ExistError on the information page to tell whether EXT IO data is missing.
constexpr int kErrorNoExtIo = 8;
// The amplifier must not be used on the 11 m band.
constexpr uint32_t kNoPaFrom = 26000000, kNoPaTo = 28000000;
// The standard model's supply reads above this only when the reading is wrong.
constexpr float kStandardSupplyMax = 20.0f;

// Formats printf-style and draws in font slot kFont at a baseline; the line is cut at 159
// characters, and the format attribute lets the compiler check the arguments.
void __attribute__((format(printf, 5, 6))) text(Works& w, int x, int y, Rgb c, const char* fmt, ...) {
  char line[160];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  putString(kFont, x, y, line, c.r, c.g, c.b, w.fb, 0, 0, 0, 0);
}

// A text field that the link thread fills, read up to its size.
template <size_t N>
std::string_view field(const char (&f)[N]) {
  // strnlen stops at N, so a field left without a terminating NUL still reads only its own bytes.
  return {f, strnlen(f, N)};
}

bool fahrenheit(const Works& w) { return w.tempMode != 0; }
// The value is converted only when tempMode is non-zero; otherwise it is shown as given.
float shownTemperature(const Works& w, float celsius) {
  return fahrenheit(w) ? ConversionCelsius_to_Fahrenheit(celsius) : celsius;
}

// ---- Status bar -------------------------------------------------------------

const char* tunerModeText(int mode) {
  // Mode 1 reads CL, 2 reads LC, and every other value, 0 included, reads ByP.
  switch (mode) {
    case 1: return "CL";
    case 2: return "LC";
    default: return "ByP";
  }
}

// Raw readings, SWR, the frequency and the tuner's L, C and mode, in red along y 275, split into
// two texts at x 5 and 500.
void drawDebugLines(Works& w) {
  constexpr int y = 275;
  text(w, 5, y, kRed, "PW %04d FWD %04d REFL %04d SWR %03.02f (%X)", w.rawPw.load(), w.rawFwd.load(),
       w.rawRefl.load(), w.swr.load(), w.paVoltAdc.load());
  text(w, 500, y, kRed, "freq %lu L%i,C%i,%s", static_cast<unsigned long>(w.freq.load()), w.tuneL.load(),
       w.tuneC.load(), tunerModeText(w.tuneMode));
}

void drawKeyMessage(Works& w) {
  // Only one message shows, bit 0 first: flags 0x06 show "ATU ByPass not saved!" and 0x00 show
  // nothing.
  const uint8_t flags = w.keyFlags;
  const char* message = (flags & 0x01)   ? "Entering second function..."
                        : (flags & 0x02) ? "ATU ByPass not saved!"
                        : (flags & 0x04) ? "Set to Local Mode: Remote not started. Verify connections"
                                         : nullptr;
  if (message) text(w, 5, 350, kMessage, "%s", message);
}

void bandText(const Works& w, char* out, size_t size) {
  const uint32_t freq = w.freq;
  // Both ends count: 26000000 and 28000000 Hz both read NOPA.
  if (freq >= kNoPaFrom && freq <= kNoPaTo) {
    std::snprintf(out, size, "NOPA");
    return;
  }
  const char* name = "---";
  const AntennaTable table = antennaTable(w);
  // Every row is checked, so where ranges overlap the last matching row names the band; with no
  // match the text stays "---".
  for (int row = 0; row < table.count; ++row) {
    const AntennaRow& a = table.rows[row];
    if (a.fStart <= static_cast<int64_t>(freq) && static_cast<int64_t>(freq) <= a.fStop) name = a.name;
  }
  // The name may fill its array without a NUL, so its length is capped at sizeof AntennaRow::name.
  std::snprintf(out, size, "Band:%.*s", static_cast<int>(strnlen(name, sizeof AntennaRow::name)), name);
}

// Seven boxes across the width between y 278 and 303, each with its text at baseline 298; all
// texts are filled first, then one loop draws frame and text box by box.
void drawFirstRow(Works& w) {
  struct Box {
    int x0, x1, textX;
    char text[32];
    Rgb colour;
  } boxes[] = {{1, 110, 10, "", kFirstRowText},   {115, 260, 125, "", kFirstRowText},
               {265, 400, 275, "", kFirstRowText}, {405, 520, 415, "", kFirstRowText},
               {525, 600, 535, "", kFirstRowText}, {605, 710, 615, "", kFirstRowText},
               {715, 799, 725, "", kFirstRowText}};
  GetLblInterface(w.modeWorkIdx, boxes[0].text);
  std::snprintf(boxes[1].text, sizeof boxes[1].text, "%s", (w.stStatus1 & 0x01) ? "Coax:RX+TX" : "  Coax:RTX");
  bandText(w, boxes[2].text, sizeof boxes[2].text);
  // bypassState 1 shows AttVectStr's stand-by text; otherwise attenuatorIndex keeps the index in
  // 0..3.
  if (w.bypassState == 1)
    std::snprintf(boxes[3].text, sizeof boxes[3].text, "Att %s", AttVectStr[4]);
  else
    std::snprintf(boxes[3].text, sizeof boxes[3].text, "Att %sdB", AttVectStr[attenuatorIndex(w)]);
  // numAntenna counts from 0, so antenna 0 reads "Ant 1".
  std::snprintf(boxes[4].text, sizeof boxes[4].text, "Ant %d", w.numAntenna + 1);
  std::snprintf(boxes[5].text, sizeof boxes[5].text, "%s", w.tuneBypass != 0 ? "Atu: Bpy" : "Atu: On");
  std::snprintf(boxes[6].text, sizeof boxes[6].text, "%s", w.remoteOn != 1 ? "Local" : "Remote");
  // The remote box turns red only while remoteOn and remoteRestart are both 1.
  if (w.remoteOn == 1 && w.remoteRestart == 1) boxes[6].colour = kRed;

  for (const Box& b : boxes) {
    DrawRect(w, b.x0, 278, b.x1, 303, kFirstRowFrame.r, kFirstRowFrame.g, kFirstRowFrame.b);
    text(w, b.textX, 298, b.colour, "%s", b.text);
  }
}

void drawSecondRow(Works& w) {
  constexpr int y0 = 307, y1 = 332, baseline = 327;
  DrawRect(w, 1, y0, 400, y1, kSecondRowFrame.r, kSecondRowFrame.g, kSecondRowFrame.b);
  DrawRect(w, 405, y0, 799, y1, kSecondRowFrame.r, kSecondRowFrame.g, kSecondRowFrame.b);
  const float pa1 = shownTemperature(w, w.tempPa1), pa2 = shownTemperature(w, w.tempPa2),
              cpu = shownTemperature(w, w.cpuTemp);
  if (fahrenheit(w))
    text(w, 10, baseline, kSecondRowText, "PA1:%04.01f°F   P2:%04.01f°F    CPU:%04.01f°F", pa1, pa2, cpu);
  else
    text(w, 10, baseline, kSecondRowText, "PA1:%04.01f°C   P2:%04.01f°C    CPU:%04.01f°C", pa1, pa2, cpu);

  // The supply voltage comes from the fourth amplifier reply word; on models whose variant is not
  // '1', a value above 20 V prints dashes instead, while the current is always shown.
  const float volts = CalvTensVadcAmp(w, w.tinyReply[3]);
  const float amps = PaCurrentAmps(w.rawCurrent);
  if (w.modelVariant != '1' && volts > kStandardSupplyMax)
    text(w, 415, baseline, kSecondRowText, "PA Voltage: -----       Current: %04.01fA", amps);
  else
    text(w, 415, baseline, kSecondRowText, "PA Voltage: %04.01fV       Current: %04.01fA", volts, amps);
}

// ---- Information page ---------------------------------------------------------

// Opening the page brings the EXT IO link up, so that the page shows its state.
void startExtIo(Works& w) {
  // compare_exchange_strong turns '0' into '1' at most once: only the call that made the change
  // runs the hook, and any other value, '1' included, leaves flag and link alone.
  char off = '0';
  if (w.setup->EnableExtIO.compare_exchange_strong(off, '1')) callHook(w.hooks.startExtIo, w);
}

void infoLine(Works& w, int y, const char* label, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void infoLine(Works& w, int y, const char* label, const char* fmt, ...) {
  char line[160];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  // Labels sit at x 5 and values at x 180; a null label draws only the value, continuing the
  // section above it.
  if (label) putString(kFont, 5, y, label, kWhite.r, kWhite.g, kWhite.b, w.fb, 0, 0, 0, 0);
  putString(kFont, 180, y, line, kWhite.r, kWhite.g, kWhite.b, w.fb, 0, 0, 0, 0);
}

// Codes other than '0' and '1' print an empty text.
const char* modelType(uint8_t code) { return code == '0' ? "EU" : code == '1' ? "USA" : ""; }
const char* modelPower(uint8_t variant) { return variant == '0' ? "60W" : variant == '1' ? "120W" : ""; }

void drawTemperatureLines(Works& w) {
  // The raw current reading is printed in brackets beside its conversion to amperes.
  const float amps = PaCurrentAmps(w.rawCurrent), raw = w.rawCurrent;
  const float board = shownTemperature(w, w.tempPa1), sink = shownTemperature(w, w.tempPa2);
  const float cpu = shownTemperature(w, w.cpuTemp), gpu = shownTemperature(w, w.gpuTemp);
  const float alarm = shownTemperature(w, w.maxTemperature);
  const int fan = w.fanLastSent;
  if (fahrenheit(w)) {
    infoLine(w, 198, "TEMPERATURE", "Current:%05.01fA (%05.01f), Tbrd:%04.02f°F, Thsk:%04.02f°F", amps, raw, board,
             sink);
    infoLine(w, 220, nullptr, "CPU:%4.01f°F, GPU:%4.01f°F", cpu, gpu);
    infoLine(w, 242, nullptr, "Set Point Alarm %4.01f°F, FAN: %i%%", alarm, fan);
  } else {
    infoLine(w, 198, "TEMPERATURE", "Current:%05.01fA (%05.01f), Tbrd:%04.02f°C, Thsk:%04.02f°C", amps, raw, board,
             sink);
    infoLine(w, 220, nullptr, "CPU:%2.01f°C, GPU:%2.01f°C", cpu, gpu);
    infoLine(w, 242, nullptr, "Set Point Alarm %04.02f°C, FAN: %i%%", alarm, fan);
  }
}

}  // namespace

void DrawStatusBar(Works& w) {
  // Any fatal error, any overlay bit or a micro held in reset hides the whole bar, and so do both
  // menu screens.
  if (w.fatalError >= 1 || w.overlayFlags != 0 || (w.fwUpdateFlags & kMicroInReset)) return;
  const int screen = w.screenIdx;
  if (screen == kScreenMenuList || screen == kScreenMenuEdit) return;
  // The debug line appears only with enableDebug; the message and both rows follow on every draw.
  if (w.enableDebug) drawDebugLines(w);
  drawKeyMessage(w);
  drawFirstRow(w);
  drawSecondRow(w);
}

void ViewStatusTX(Works& w) {
  // Drawn only on meter pages below 4, with no overlay and stStatus2 bit 0 set.
  if (w.meterPage >= 4 || w.overlayFlags != 0 || !(w.stStatus2 & 0x01)) return;
  // 35 horizontal lines, y 175 to 209, stack into the red block behind the white TX.
  for (int y = 175; y <= 209; ++y) DrawHorizontalLine(375, y, 430, kRed.r, kRed.g, kRed.b, w.fb, 0);
  text(w, 390, 200, kWhite, "TX");
}

void ViewStatusInfo(Works& w, const TrxParams& params) {
  if (!(w.overlayFlags & kOverlayStatusView)) return;
  // Runs on every draw of the page; only a draw that finds EnableExtIO at '0' starts the link.
  startExtIo(w);
  const std::string firmware = linkText(w.microVersion);  // the link thread rewrites it
  const std::string_view sw = field(w.swVersion), fw = firmware;
  const std::string_view serial = field(w.eeprom0), serial2 = field(w.eeprom1);
  // Rows step 22 pixels, from y 110 down to 352.
  infoLine(w, 110, "VERSION", "SW ver. %.*s, FW ver. %.*s", static_cast<int>(sw.size()), sw.data(),
           static_cast<int>(fw.size()), fw.data());
  infoLine(w, 132, "SN", "%.*s (%.*s), TYPE: %s, MAXPOWER: %s", static_cast<int>(serial.size()), serial.data(),
           static_cast<int>(serial2.size()), serial2.data(), modelType(w.modelCode), modelPower(w.modelVariant));
  infoLine(w, 154, "POWER", "FWD:%02.01f, RFL:%02.01f , PW:%02.01f, SWR:%02.01f", w.pwrFwd.load(),
           w.pwrRefl.load(), w.pwrIn.load(), w.swr.load());
  // With EnableExtIO at '1' the value of freq is shown, otherwise freqMeter; the transceiver's
  // frequency parameter follows in brackets.
  const long shownFreq = w.setup->EnableExtIO == '1' ? static_cast<long>(w.freq) : static_cast<long>(w.freqMeter);
  infoLine(w, 176, "FREQUENCY", "%ldHz(%ld)", shownFreq, static_cast<long>(params.values[kTrxFreq]));
  drawTemperatureLines(w);
  infoLine(w, 264, "LAN", "IP:%s, NetMask:%s ", IP, NetMask);
  infoLine(w, 286, nullptr, "Gateway:%s, DNS:%s ", Gateway, DNS);
  infoLine(w, 308, "STATUS", "State 0x%02x 0x%02x,ES:%d,ER:%d", w.stStatus1.load(), w.stStatus2.load(),
           w.retryTotal.load(), w.linkRestarts.load());
  // The text depends only on whether error 8 is pending.
  infoLine(w, 330, nullptr, "%s", ExistError(w, kErrorNoExtIo) ? "No EXT IO data" : "EXT IO connected");
  infoLine(w, 352, "AMPL", "ver. %x, V12: %02.01fV, V15: %02.01fV, Vamp: %02.01fV", w.tinyReply[0].load(),
           CalvTensVadcAmp(w, w.tinyReply[1]), CalvTensVadcAmp(w, w.tinyReply[2]),
           CalvTensVadcAmp(w, w.tinyReply[3]));
  // The date and time appear only while the status screen is the current screen.
  if (w.screenIdx == kScreenStatus) text(w, 300, 400, kWhite, "%s", dateTimeCopy(w).c_str());
}

}  // namespace varno
