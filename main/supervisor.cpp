/*
 * Runs the station's supervisor worker. timer loops while works.running is set: it calls
 * timerTick, adds one to framesShown, sleeps tickUs microseconds, and then passes the measured
 * elapsed milliseconds to timerCountdowns. Each tick checks whether the screen saver is due,
 * refreshes LAN information, reads the frequency from the work mode's source, and reacts to a
 * frequency change. In work mode 1 it also follows the transceiver, and it refreshes temperatures
 * at most once a second. Unless the peer's screen is mirrored, the tick then draws one frame under
 * displayMutex; it always offers the status frame afterwards. TimerState carries the auto-tune
 * counters and the next temperature time from one tick to the next.
 */
#include "main/supervisor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "control/answers.h"
#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "link/fan.h"
#include "link/metering.h"
#include "link/replies.h"
#include "main/station.h"
#include "main/update.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "radio/serial.h"
#include "radio/trx_params.h"
#include "remote/frames.h"
#include "station/works.h"
#include "tables/band_table.h"
#include "tables/banks.h"
#include "tuner/autotune.h"
#include "ui/display_lock.h"
#include "ui/fb.h"
#include "ui/menus.h"
#include "ui/png.h"
#include "ui/screens.h"
#include "ui/spectrum.h"
#include "ui/text.h"

namespace varno {

using plat::trace;

namespace {

constexpr int kErrTuneAborted = 14;

// Meter geometry.
constexpr int kLeftPivotX = 210, kRightPivotX = 588, kPivotY = 260;
constexpr double kNeedleLength = 200.0;
constexpr double kNeedleSide = 15.0;
constexpr double kHalfTurn = 3.141692653;  // the scale's own constant, not pi
constexpr double kQuarterTurn = 1.5708463265;
constexpr double kScaleHalfSpan = 0.24;

constexpr int kMeterFont = 8;
constexpr int kStatusFont = 6;
constexpr int kBannerFont = 8;
constexpr int kStatusLineEndX = 780;
constexpr int kTopLineY = 17;
constexpr int kNameX = 25;

constexpr double kTempLogIntervalMs = 5000;
constexpr uint64_t kTemperatureEveryMs = 1000;
constexpr uint64_t kTemperatureRetryMs = 60000;
constexpr plat::ShellLimit kTemperatureLimit{2000};
constexpr int kStatusFrameBytes = 44;

// The automatic-tune bits of autoTuneMode.
constexpr uint8_t kAutoTuneOn = 0x01;
constexpr uint8_t kAutoTuneStarted = 0x02;
constexpr uint8_t kAutoTuneRxSent = 0x08;
constexpr uint8_t kAutoTuneManual = 0x10;
constexpr uint8_t kAutoTuneCarrierAsked = 0x20;
constexpr uint8_t kAutoTuneCarrierSent = 0x40;

// Whole seconds of plat::nowMs, truncated. saverDue compares it with w.startTime and
// refreshLanInfo with w.lanTime.
int64_t nowSeconds() { return static_cast<int64_t>(plat::nowMs() / 1000); }

// Bit 0 of stStatus2 marks transmitting. While it is set, the receive-only steps below skip their
// work.
bool transmitting(const Works& w) { return w.stStatus2 & 0x01; }

// A reading as the meters may use it: a number, not below 0, not above cap.
float meterValue(float v, float cap) {
  // The test !(v > 0) also catches NaN, so a NaN reading is drawn at 0 instead of reaching the
  // angle.
  if (!(v > 0)) return 0;
  return v > cap ? cap : v;
}

void drawNeedle(FbInfo* fb, int cx, float a, int r, int g, int b) {
  const NeedleTip tip = needleTip(cx, kPivotY, a);
  // The needle gets its width from three lines whose start points sit one pixel apart at the pivot
  // and which meet at the same tip.
  for (int dx : {-1, 0, 1}) DrawLine(cx + dx, kPivotY, tip.x, tip.y, r, g, b, fb, 0);
}

void label(FbInfo* fb, int x, int y, const char* text) { putString(kMeterFont, x, y, text, 0, 0, 0, fb, 0, 0, 0, 0); }

void drawMeters(Works& w) {
  FbInfo* fb = w.fb;
  const bool peaks = w.enablePwrPeak == 1;

  // Left meter: forward power.
  const int fwdSteps = number_ofStep_meter_FWD;
  // Full scale of the forward needle is 120 W on model variant '1' and 60 W otherwise. For
  // example, 80 W on the 60 W model pins the needle at 60.
  const float fwd = meterValue(w.pwrFwd, w.modelVariant == '1' ? 120.0f : 60.0f);
  w.needleFwd = needleAngle(fwd, fwdSteps);
  if (peaks) {
    // A peak needle of exactly 0.0, which is how timer sets it at start, means no peak is held
    // yet. The peak then takes the reading directly; otherwise CalcolaPwrPeak updates it.
    if (w.needleFwdPeak == 0.0f)
      w.peakFwd = meterValue(w.pwrPeakIn, 1e6f);
    else
      CalcolaPwrPeak(w, meterValue(w.pwrPeakIn, 1e6f));
  }
  drawNeedle(fb, kLeftPivotX, w.needleFwd, 255, 0, 0);
  if (peaks) {
    w.needleFwdPeak = needleAngle(w.peakFwd, fwdSteps);
    drawNeedle(fb, kLeftPivotX, w.needleFwdPeak, 0, 0, 0);
  }

  // Right meter: the page's reading, its position on the scale and its text.
  char value[32];
  float position = 0;
  int steps = 60;
  // The power pages: the watts, limited to the scale, and their value text.
  auto powerPage = [&](float watts, int pageSteps, const char* name, int labelX, int valueX) {
    // The right meter's power pages cap the value at 60 whatever the model, unlike the forward
    // meter.
    position = meterValue(watts, 60);
    steps = pageSteps;
    label(fb, labelX, 160, name);
    powerValueText(w, watts, value, sizeof value);
    label(fb, valueX, 180, value);
  };
  switch (w.meterPage) {
    case 1:
      powerPage(w.pwrRefl, number_ofStep_meter_REFL, "REFLECTED", 535, 565);
      break;
    case 2: {
      const float swr = meterValue(w.swr, 100);
      // The SWR is first capped at 100, and CalcolaSWR then turns it into the scale position.
      position = CalcolaSWR(swr);
      steps = number_ofStep_meter_SWR;
      label(fb, 570, 160, "SWR");
      std::snprintf(value, sizeof value, "%02.01f", swr);
      label(fb, 580, 180, value);
      break;
    }
    // Any page other than 1 or 2 lands here, including page 0.
    default:  // 3
      powerPage(w.pwrIn, number_ofStep_meter_PW, "PRWIN", 560, 570);
      break;
  }
  // Same peak rule as the forward needle: a peak needle at 0.0 takes the position directly.
  if (peaks) {
    if (w.needle2Peak == 0.0f)
      w.peak2 = position;
    else
      CalcolaPwrPeak2(w, position);
    w.needle2Peak = needleAngle(w.peak2, steps);
  }
  w.needle2 = needleAngle(position, steps);
  drawNeedle(fb, kRightPivotX, w.needle2, 255, 0, 0);
  // The black peak needle is drawn after the red one, so it stays visible where the two overlap.
  if (peaks) drawNeedle(fb, kRightPivotX, w.needle2Peak, 0, 0, 0);

  DrawFreq(w);
  label(fb, 155, 160, "FORWARD");
  powerValueText(w, w.pwrFwd, value, sizeof value);
  label(fb, 180, 180, value);
}

void drawStatusLine(Works& w) {
  char text[160];
  // Formats from copies of the status and date texts; ReadDataOra rewrites the date under
  // dateTimeMutex.
  const std::string status = statusTextCopy(w), date = dateTimeCopy(w);
  if (w.updateFlag == 1)
    std::snprintf(text, sizeof text, "SW UPDATE   %s %s", status.c_str(), date.c_str());
  else
    std::snprintf(text, sizeof text, "%s %s", status.c_str(), date.c_str());
  // Right-aligns the text to end at x 780: a text 300 pixels wide starts at x 480.
  const int x = kStatusLineEndX - getStringSpace(kStatusFont, text);
  putString(kStatusFont, x, kTopLineY, text, 255, 255, 255, w.fb, 0, 0, 0, 0);
}

void drawStationName(Works& w) {
  // An empty name draws nothing.
  if (w.stationName[0]) putString(kStatusFont, kNameX, kTopLineY, w.stationName, 255, 255, 255, w.fb, 0, 0, 0, 0);
}

// The screen saver: the idle minutes reached the delay of the menu's choice.
bool saverDue(const Works& w) {
  if (w.saverOn) return false;
  const int idx = w.saveScreenIdx;
  const int64_t idleMinutes = (nowSeconds() - w.startTime) / 60;
  // An index outside the table falls back to choice 0. For example, 900 s since startTime gives 15
  // idle minutes, which is due when the chosen delay is 15 or less.
  return idleMinutes >= SaveScreen[idx >= 0 && idx < kSaveScreenChoices ? idx : 0];
}

void refreshLanInfo(Works& w) {
  // Taken in one step: the network settings start the reader too.
  if ((nowSeconds() - w.lanTime) / 60 > 1 && w.lanBusy.exchange(1) == 0) StartThreadLANinfo(w);
}

// The temperatures change over seconds: one answer of my_temp serves the ticks
// of a second. It runs outside the display lock; one that failed or hung is
// tried again only after a while, so that a broken my_temp does not slow
// every tick by its time limit.
void refreshTemperatures(Works& w, TimerState& st) {
  const uint64_t now = plat::nowMs();
  // nextTemperatureMs starts at 0, so the first tick runs my_temp.
  if (now < st.nextTemperatureMs) return;
  st.nextTemperatureMs = now + (ReadCPUTemp(w) ? kTemperatureEveryMs : kTemperatureRetryMs);
}

// The operating frequency from the work mode's source.
void takeFrequency(Works& w, TrxParams& params) {
  // Used in work modes 2 and 0, which do not copy the transceiver's operate value. A positive
  // value there is cleared, and kCmdAn is queued once.
  auto operateOff = [&w] {
    if (w.anValue > 0) {
      w.anValue = 0;
      IncPNTIn_CMDLinear(kCmdAn, w);
    }
  };
  switch (w.modeWorkIdx) {
    case 1:
      getParameters(w, params);
      // While transmitting, the frequency keeps its last value, so followFrequency sees no change.
      if (!transmitting(w)) w.freq = static_cast<uint32_t>(params.values[kTrxFreq]);
      break;
    case 2:
      operateOff();
      w.freq = static_cast<uint32_t>(w.catSerFreq.load());
      break;
    case 0:
      w.freq = control::workMode0Frequency(w);
      operateOff();
      break;
    default:
      break;
  }
}

// A new frequency (or a forced evaluation) while receiving.
void followFrequency(Works& w) {
  // An antCfgIdx of -1 forces the evaluation even when the frequency has not changed.
  if (transmitting(w) || (w.freq == w.lastFreq && w.antCfgIdx != -1)) return;
  trace("CAMBIO FREQ!!!  %d %d (%i)\n", static_cast<int>(w.freq.load()),
               static_cast<int>(w.lastFreq.load()), w.antCfgIdx.load());
  if (w.modeWorkIdx != 0) IncPNTIn_CMDLinear(kCmdFrequency, w);
  SetFilterFromfreq(w);
  SearchCambioSoglie_TS(w);
  GestioneAntennaAutomatica(w);
  // Recorded after the switching, so the next tick sees no change until the frequency moves again.
  w.lastFreq = w.freq.load();
  w.tuneFine = 0;
}

// The transceiver's transmit and operate state, and the automatic
// tune when it starts a carrier (work mode 1 only).
void followTransceiver(Works& w, const TrxParams& params, TimerState& st) {
  const int tx = params.values[kTrxTx];
  const int an = params.values[kTrxAn];
  if (!transmitting(w)) {
    w.extTx = tx == 1 ? 1 : 0;
    // Copies the operate value only when the tune is not in phase 1, the transceiver is not
    // transmitting, and bits 0x10 and 0x20 of anFlags are both clear.
    if (w.anValue != an && w.tunePhase != 1 && w.extTx == 0 && (w.anFlags & 0x30) == 0) {
      w.anValue = an;
      IncPNTIn_CMDLinear(kCmdAn, w);
    }
  }
  const uint8_t mode = w.autoTuneMode;
  if (!(mode & kAutoTuneOn)) return;
  auto clear = [&w](uint8_t bits) { w.autoTuneMode &= static_cast<uint8_t>(~bits); };
  // Waits ten ticks after the tune ended before another may start.
  auto settle = [&](bool resetCounters) {
    // Example: with stamp 0 and cnt 5, stamp becomes 5 and cnt 6. cnt then counts up until it
    // exceeds 15, and only then are the bits cleared.
    if (st.cnt > st.stamp + 10) {
      clear(kAutoTuneStarted | kAutoTuneManual | kAutoTuneRxSent);
      if (resetCounters) st.cnt = st.stamp = 0;
    } else {
      if (st.stamp == 0) st.stamp = st.cnt;
      ++st.cnt;
    }
  };
  // A carrier with no tune started or manual starts the automatic tune, but only with anFlags
  // clear and txHoldoff spent. Otherwise each such tick spends one unit of txHoldoff.
  if (tx == 1 && !(mode & (kAutoTuneStarted | kAutoTuneManual))) {
    if (w.anFlags == 0 && w.txHoldoff == 0) {
      StartAutotune(w);
      w.autoTuneMode |= kAutoTuneStarted;
      st.cnt = st.stamp = 0;
    } else if (w.txHoldoff > 0) {
      w.txHoldoff -= 1;
    }
  } else if (tx == 1 && (mode & kAutoTuneRxSent)) {
    settle(false);
  } else if (tx == 0 && (mode & kAutoTuneRxSent)) {
    settle(true);
  } else if (mode & kAutoTuneManual) {
    if (tx == 0 && !(mode & kAutoTuneCarrierSent)) {
      // Asks for the carrier only once the command ring has drained, and resets the count.
      if (cmdRingEmpty(w)) {
        w.autoTuneMode |= kAutoTuneCarrierAsked;
        st.cnt = st.stamp = 0;
      }
    } else if (tx == 0) {
      // After a reset the count reaches 31 after 31 ticks without transmit. The next such tick
      // aborts the tune and records kErrTuneAborted.
      if (st.cnt < 31) {
        ++st.cnt;
      } else {
        EscAutoTune(w, 0);
        AddErrore(w, kErrTuneAborted);
        clear(kAutoTuneManual | kAutoTuneCarrierSent);
      }
    } else if (!(mode & kAutoTuneCarrierSent)) {
      // Transmitting before the carrier was sent restarts the count.
      st.cnt = st.stamp = 0;
    }
  }
}

void drawScreen(Works& w, const TrxParams& params) {
  ReadDataOra(w);
  if (w.reloadBg == 1) {
    std::snprintf(w.bgImage, sizeof w.bgImage, "%s", w.modelVariant == '1' ? "img1b" : "img1");
    getPng(w, 1);
    fbSetBack(w.fb);
    w.reloadBg = 0;
  }
  if (w.overlayFlags != 1) drawStatusLine(w);
  drawStationName(w);
  LoadButtons(w, params);
  // Any non-zero overlay leaves out the meters and the grid, and an overlay of 1 also hides the
  // status line.
  if (w.overlayFlags != 0) return;
  // Pages 4 and 5 show the grid; pages above 5 draw neither the meters nor the grid.
  if (w.meterPage < 4)
    drawMeters(w);
  else if (w.meterPage <= 5)
    DrawGrid(w);
}

void sendStatusFrame(Works& w) {
  if (!w.wsConnected) return;
  char status[kStatusTextSize];
  CreaBufferDiStato(w, status);
  // Only the first kStatusFrameBytes bytes of the status buffer are sent.
  sendWebSockStatusFrame(w, reinterpret_cast<const uint8_t*>(status), kStatusFrameBytes);
}

}  // namespace

float needleAngle(float v, int steps) {
  // A step count of zero or less falls back to 60, which also keeps the division defined.
  if (steps <= 0) steps = 60;
  // Example with 60 steps: v 30 gives (0.24 - 30 * 0.48 / 60) * kHalfTurn = 0, so the needle
  // points straight up.
  return static_cast<float>((kScaleHalfSpan - v * 2 * kScaleHalfSpan / steps) * kHalfTurn);
}

NeedleTip needleTip(int cx, int cy, float a) {
  // Screen y grows downward, and positive angles move the tip left. At a = 0 the sideways term is
  // close to zero and the other term is +15, so the tip lands about 185 pixels straight above the
  // pivot.
  const double x = cx - kNeedleLength * std::sin(a) + kNeedleSide * std::cos(a + kQuarterTurn);
  const double y = cy - kNeedleLength * std::cos(a) + kNeedleSide * std::sin(a + kQuarterTurn);
  return {static_cast<int>(x), static_cast<int>(y)};
}

void powerValueText(const Works& w, float watts, char* text, size_t size) {
  if (w.powerUnits == 0) {
    // NaN, infinite and non-positive watts all show as 0.0W.
    std::snprintf(text, size, "%02.01fW", std::isfinite(watts) && watts > 0 ? watts : 0.0f);
    return;
  }
  const float dbm = ConvertW_to_dBm(watts);
  if (std::isfinite(dbm) && dbm >= 0)
    std::snprintf(text, size, "%02.01fdBm", dbm);
  else
    std::snprintf(text, size, "---dBm");
}

bool ReadCPUTemp(Works& w) {
  std::vector<std::string> lines;
  if (!plat::shellReadLines("my_temp", lines, kTemperatureLimit)) {
    // Without its temperatures the station still supervises the amplifier:
    // the old values stay (the board's fan choice then keeps its speed).
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) plat::logErr("can't run my_temp: CPU and GPU temperatures not refreshed");
    return false;
  }
  auto number = [](const std::string& text, float& out) {
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    // A value is accepted only if some characters parsed and it lies strictly between -100 and
    // 300; otherwise out keeps the stored value.
    if (end != text.c_str() && std::isfinite(v) && v > -100 && v < 300) out = v;
  };
  // Both temperatures start from the stored values, so a missing or rejected line leaves its
  // temperature unchanged.
  float cpu = w.cpuTemp, gpu = w.gpuTemp;
  if (!lines.empty()) number(lines[0].substr(0, 31), cpu);
  if (lines.size() > 1 && lines[1].size() > 5) number(lines[1].substr(5, 4), gpu);
  w.cpuTemp = cpu;
  w.gpuTemp = gpu;
  return true;
}

void ReadDataOra(Works& w) {
  // Wall-clock seconds rather than the monotonic clock, because the text shows the time of day.
  const auto now = static_cast<std::time_t>(plat::wallSeconds());
  std::tm local{};
  localtime_r(&now, &local);
  // Formatted into a zero-filled local buffer of the same size, so only the copy itself happens
  // under dateTimeMutex.
  char text[sizeof w.dateTime] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::lock_guard<std::mutex> lock(w.dateTimeMutex);
  std::memcpy(w.dateTime, text, sizeof text);
}

void timerTick(Works& w, TimerState& st) {
  // Decided first, so that the temperature refresh is also skipped on the tick the saver starts.
  const bool startSaver = saverDue(w);
  refreshLanInfo(w);
  TrxParams params;
  takeFrequency(w, params);
  followFrequency(w);
  if (w.modeWorkIdx == 1) followTransceiver(w, params, st);
  if (!startSaver && !w.saverOn) refreshTemperatures(w, st);

  // A client that mirrors its server leaves the screen to the server's images.
  if (!w.showsPeerScreen) {
    DisplayLock lock(displayMutex);
    fbBeginFrame(w.fb);
    // A fatalError of 1 or more redraws the banner on every frame. A value of -1 returns the
    // display to screen 0 through SetWorkImg and then clears itself.
    if (w.fatalError >= 1) {
      char banner[160];
      std::snprintf(banner, sizeof banner, "Error! %s", w.fatalText);
      putString(kBannerFont, 100, 400, banner, 250, 250, 250, w.fb, 0, 0, 0, 0);
    } else if (w.fatalError == -1) {
      w.screenIdx = 0;
      SetWorkImg(w);
      w.fatalError = 0;
    }
    if (startSaver) {
      w.saverOn = 1;
      std::snprintf(w.bgImage, sizeof w.bgImage, "start");
      getPng(w, 1);
      fbSetBack(w.fb);
      drawStationName(w);
    }
    // While the saver runs, the frame keeps only the saver image and the station name drawn when
    // it started.
    if (!w.saverOn) drawScreen(w, params);
    fbRealize(w.fb);
  }
  // The status frame goes out even while the screen is mirrored or the saver is on.
  sendStatusFrame(w);
}

void timerCountdowns(Works& w, int ms) {
  if (ms < 0) ms = 0;
  // The hold-off shrinks by the elapsed milliseconds and stops at 0.
  if (w.commErrHoldoff > 0) w.commErrHoldoff = std::max(0, w.commErrHoldoff - ms);
  // While a hold remains, it shrinks by the elapsed milliseconds. The decay counts ticks, not
  // milliseconds: the peak drops by PeakDecrement once every PeakDecrementTime + 1 ticks, never
  // below 0.
  auto holdAndDecay = [ms](std::atomic<int>& hold, std::atomic<int>& decCnt, std::atomic<float>& peak) {
    if (hold <= 0) return;
    hold -= ms;
    if (decCnt < PeakDecrementTime) {
      decCnt += 1;
    } else {
      const float lowered = peak - static_cast<float>(PeakDecrement.load());
      peak = lowered > 0 ? lowered : 0.0f;
      decCnt = 0;
    }
  };
  holdAndDecay(w.peakHoldFwd, w.peakDecCntFwd, w.peakFwd);
  holdAndDecay(w.peakHold2, w.peakDecCnt2, w.peak2);
  if (w.enableLogTemp == 1 && w.tempLogActive == 1) {
    w.tempLogMs = w.tempLogMs + ms;
    // Logs once 5000 ms have accumulated. The accumulator then restarts at 0, so any milliseconds
    // past 5000 are dropped.
    if (w.tempLogMs >= kTempLogIntervalMs) {
      LogTempFunction(w, 0);
      w.tempLogMs = 0;
    }
  }
}

void timer(Works& w) {
  plat::logInfo("Timer thread started");
  // Clears both peak needles so the first drawMeters takes its peaks straight from the readings.
  w.needleFwdPeak = 0.0f;
  w.needle2Peak = 0.0f;
  TimerState st;
  while (w.running) {
    // Countdowns run on elapsed time: processor time would stretch them many
    // times over on a station that is mostly asleep.
    const uint64_t start = plat::nowMs();
    timerTick(w, st);
    w.framesShown += 1;
    plat::sleepUs(static_cast<unsigned>(w.tickUs.load()));
    // Elapsed time covers the tick's own work as well as the sleep, so a slow tick shortens the
    // holds accordingly.
    timerCountdowns(w, static_cast<int>(plat::nowMs() - start));
  }
  plat::logInfo("Timer operations end\n");
}

}  // namespace varno
