/*
 * Turns push-button presses into actions that depend on the screen shown, switches the amplifier
 * between stand-by and operate, and runs the remote peer's text commands. DecodeTasto, SetStandby
 * and dispStat each hold keyDispatchMutex for their whole run, so one press, switch or remote
 * command finishes before the next starts. A press goes to the handler for its button, which reads
 * the screen index taken at the press, changes Works fields, queues amplifier commands with
 * IncPNTIn_CMDLinear and moves between screens by setting screenIdx. Picture changes take the
 * display lock inside the dispatch lock. Remote commands match the leading bytes of the received
 * text against a fixed table.
 */
#include "ui/keys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "station/works.h"
#include "tables/band_table.h"
#include "tables/banks.h"
#include "tuner/autotune.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"
#include "ui/display_lock.h"
#include "ui/fb.h"
#include "ui/input.h"
#include "ui/menus.h"
#include "ui/png.h"
#include "ui/screens.h"

namespace varno {

using plat::logInfo;
using plat::trace;

namespace {

// Key events, the remote peer's commands and the stand-by switch of the
// control port act one at a time.
std::mutex keyDispatchMutex;

constexpr int kErrorCmdNotAvailable = 17;

// overlayFlags
constexpr int kOverlayStatus = 0x01;
// The antenna and filter overlay bits record where a menu was opened from; confirming an edit with
// button 6 returns there.
constexpr int kOverlayAntennaMenu = 0x02;
constexpr int kOverlayFilterMenu = 0x04;
// keyFlags
constexpr uint8_t kKeyNearLongPress = 0x01;
// Set when storing a tune was refused in bypass mode; every tuner action clears it.
constexpr uint8_t kKeyStoreRefused = 0x02;
constexpr uint8_t kKeyUpdateShown = 0x08;
// anFlags: the test transmission
constexpr uint8_t kAnRequest = 0x01;
// Bits of the test transmission, set and cleared together by toggleTestTransmission and button 1
// on the manual tune screen.
constexpr uint8_t kAnTestRunning = 0x02;
constexpr uint8_t kAnWasActive = 0x10;
constexpr uint8_t kAnTestMask = 0x20;
// fwUpdateFlags
constexpr uint8_t kUiUpdateArmed = 0x08;

// Attenuator labels 0 to 3 are the dB steps; label 4 means stand-by.
constexpr uint8_t kStandbyLabel = 4;
constexpr int kLastMeterPage = 5;
constexpr int kLastAntennaColumn = 4;
constexpr int kTunerModeBypass = 3;

// Reboot request to the front-panel micro, then the pause before the reboot.
constexpr unsigned kRebootPauseMs = 4000;

// Any bit in the mask counts as a held or long press.
bool held(int heldMask) { return heldMask != 0; }

// value + step, wrapping to 0 at `end` and from below 0 to end - 1.
int wrapped(int value, int step, int end) {
  // For example wrapped(4, 1, 5) gives 0, wrapped(0, -1, 5) gives 4 and wrapped(-1, -1, 5) gives
  // 4; with end 0 the result is always 0.
  const int v = value + step;
  if (v >= end) return 0;
  if (v < 0) return end > 0 ? end - 1 : 0;
  return v;
}

// Picture changes by the keys go under the display lock, as every drawing does.
void showMainPicture(Works& w) {
  DisplayLock lock(displayMutex);
  SetWorkImg(w);
}

bool statusViewClosed(Works& w) {
  // A nonzero EscFromStatus means this press was used up closing the status view.
  DisplayLock lock(displayMutex);
  return EscFromStatus(w) != 0;
}

// A key of the main screen that opens another screen, unless the press only
// closed the status view.
int openFromMain(Works& w, int screen) {
  if (!statusViewClosed(w)) w.screenIdx = screen;
  return 0;
}

void showFullPicture(Works& w, const char* name) {
  DisplayLock lock(displayMutex);
  // snprintf truncates a name longer than bgImage; fbSetBack then copies the background into back,
  // dropping anything drawn so far in a frame.
  std::snprintf(w.bgImage, sizeof w.bgImage, "%s", name);
  getPng(w, 1);
  fbSetBack(w.fb);
}

void goToAntennaMenu(Works& w) {
  w.screenIdx = kScreenAntenna;
  LblMenuAntenna(w);
}

// One manual step of L or C (taken under the tune-value lock by the step
// itself); held keys repeat, also at the end of the range.
int stepTuner(Works& w, bool (*step)(Works&, int), int delta, int heldMask) {
  step(w, delta);
  // The step's own result is ignored: a held key returns 1 to the button scanner, a short press
  // returns 0.
  return held(heldMask) ? 1 : 0;
}

void saveBankSettings(Works& w) { SaveToBank(w, w.numBanco, w.numAntenna); }

// Bit 0 of stStatus2 is read as a carrier on the amplifier.
bool transmitting(const Works& w) { return w.stStatus2 & 0x01; }

// Stand-by (the amplifier bypassed) or operate with the attenuator `label`,
// stored with the bank. Nothing can be switched while the bypassed amplifier
// carries a transmission, and the amplifier is never put into bypass under a
// carrier.
StandbyResult switchStandby(Works& w, bool standby, uint8_t label) {
  // A carrier through the bypassed amplifier refuses both directions: error 17 is logged, and
  // nothing is changed or saved.
  if (transmitting(w) && w.bypassState == 1) {
    AddErrore(w, kErrorCmdNotAvailable);
    return StandbyResult::NotAvailable;
  }
  // Stand-by asked for under a carrier (not bypassed) is refused without logging an error.
  if (standby && transmitting(w)) return StandbyResult::Transmitting;
  if (standby) {
    w.attLabel = kStandbyLabel;
    // The stand-by command is queued only when the amplifier is not already bypassed.
    if (w.bypassState == 0) IncPNTIn_CMDLinear(kCmdStandBy, w);
  } else {
    w.attLabel = label;
    // The attenuator command goes out before operate, so the amplifier comes back with the chosen
    // step.
    w.attenuator = label;
    IncPNTIn_CMDLinear(kCmdAttenuator, w);
    if (w.bypassState == 1) IncPNTIn_CMDLinear(kCmdOperate, w);
  }
  // The bank is saved even when no command was queued.
  saveBankSettings(w);
  return StandbyResult::Done;
}

// The attenuator key of the main screen: 0, 2, 3, 5 dB and stand-by in turn,
// stand-by skipped while transmitting.
void stepAttenuator(Works& w) {
  if (transmitting(w) && w.bypassState == 1) {
    AddErrore(w, kErrorCmdNotAvailable);
    return;
  }
  int label = w.attLabel + 1;
  // Trace: label 3 goes to 4 (stand-by) when idle, but to 0 under a carrier; label 4 goes to 0,
  // back to operate.
  if (label > (transmitting(w) ? 3 : 4)) label = 0;
  switchStandby(w, label == kStandbyLabel, static_cast<uint8_t>(label));
}

void startTune(Works& w, int fine, const char* what) {
  trace("xxxxx %s AUTO TUNE_ByPass %x\n", what, w.tuneBypass.load());
  // With the tuner bypassed nothing starts, and the refused-store flag stays as it was.
  if (w.tuneBypass) return;
  w.keyFlags &= ~kKeyStoreRefused;
  w.tuneFine = fine;
  GoTune(w);
}

void toggleTunerBypass(Works& w) {
  w.tuneFine = 0;
  w.keyFlags &= ~kKeyStoreRefused;
  trace("xxxxx TUNE_ByPass %x\n", w.tuneBypass.load());
  if (w.tuneBypass) {
    w.tuneBypass = 0;
    // Leaving bypass reloads the tune values; entering it sends the tuner bypass command.
    GestioneLoadTuneVal(w, 1);
  } else {
    w.tuneBypass = 1;
    IncPNTIn_CMDLinear(kCmdTunerBypass, w);
  }
  saveBankSettings(w);
}

void toggleTestTransmission(Works& w) {
  if (w.anFlags & kAnTestRunning) {
    // Stopping sets the request bit and clears the running, was-active and mask bits together.
    w.anFlags |= kAnRequest;
    w.anFlags &= static_cast<uint8_t>(~(kAnTestRunning | kAnWasActive | kAnTestMask));
    SetTestTxLabel(w, false);
    return;
  }
  // When bit 0 of stStatus1 is set, anValue is zeroed and sent, and kAnWasActive records that.
  if (w.stStatus1 & 0x01) {
    w.anValue = 0;
    IncPNTIn_CMDLinear(kCmdAn, w);
    w.anFlags |= kAnWasActive;
  }
  w.anFlags |= kAnRequest | kAnTestRunning;
  SetTestTxLabel(w, true);
}

// The whole amplifier set-up sent again.
void resendSetup(Works& w) {
  IncPNTIn_CMDLinear(kCmdProtectionOff, w);
  IncPNTIn_CMDLinear(kCmdClearProtections, w);
  // The frequency command is only sent when modeWorkIdx is not 0; the order of the rest is fixed
  // by the loop list.
  if (w.modeWorkIdx != 0) IncPNTIn_CMDLinear(kCmdFrequency, w);
  for (int cmd : {kCmdThresholds, kCmdOperate, kCmdAn, kCmdAntenna, kCmdAttenuator}) IncPNTIn_CMDLinear(cmd, w);
}

void storeTuneToMemory(Works& w) {
  // The tuner screen is shown again whether the store was done or refused.
  if (DecodeModoFromTuneval(w.tuneVal) == kTunerModeBypass) {
    w.keyFlags |= kKeyStoreRefused;  // the menu shows "ATU ByPass not saved!"
  } else {
    StoreTuneInBank(w, w.saveBank, w.saveAnt);
  }
  w.screenIdx = kScreenTuner;
}

int button1(Works& w, int screen, int heldMask) {
  switch (screen) {
    case kScreenMain:
      // A press that only closed the status view does nothing more.
      if (statusViewClosed(w)) break;
      if (w.overlayFlags & kOverlayAntennaMenu) {
        w.overlayFlags &= ~kOverlayAntennaMenu;
        showMainPicture(w);
      } else if (!held(heldMask)) {
        ChangeBanco(w);
      } else {
        w.overlayFlags |= kOverlayAntennaMenu;
        showFullPicture(w, "statusB");
        goToAntennaMenu(w);
      }
      break;
    case kScreenMenuList:
      // Leaving the menu list disarms the update and clears its shown flag.
      w.fwUpdateFlags &= static_cast<uint8_t>(~kUiUpdateArmed);
      w.keyFlags &= static_cast<uint8_t>(~kKeyUpdateShown);
      w.screenIdx = kScreenMain;
      break;
    case kScreenTuner:
      w.tuneFine = 0;
      w.keyFlags &= ~kKeyStoreRefused;
      // The tuner screen is left only while tunePhase is 0.
      if (w.tunePhase == 0) w.screenIdx = kScreenMain;
      break;
    case kScreenManualTune:
      // A short press stops the test transmission and opens the save screen with the current bank
      // and antenna as targets.
      if (!held(heldMask)) {
        w.anFlags |= kAnRequest;
        w.anFlags &= static_cast<uint8_t>(~kAnTestRunning);
        w.saveBank = w.numBanco.load();
        w.saveAnt = w.numAntenna.load();
        w.screenIdx = kScreenSaveTune;
      } else {
        TunerModeKey(w);  // only while no tune runs
      }
      break;
    case kScreenAntenna:
      w.overlayFlags &= ~kOverlayAntennaMenu;
      showMainPicture(w);
      w.screenIdx = kScreenMain;
      break;
    case kScreenAntennaEdit:
      // Reloading the bank's table discards the edits; antColSel -1 means no column selected.
      LoadTabConfig(w, w.numBanco);  // the edits are dropped
      w.antColSel = -1;
      goToAntennaMenu(w);
      break;
    case kScreenSaveTune: w.screenIdx = kScreenMain; break;
    case kScreenBankUtil: goToAntennaMenu(w); break;
    case kScreenCopyBank:
    case kScreenResetBank: w.screenIdx = kScreenAntenna; break;
    case kScreenFilters:
      // Button 1 leaves the filter screen only when it was opened as an overlay.
      if (w.overlayFlags & kOverlayFilterMenu) {
        w.overlayFlags &= ~kOverlayFilterMenu;
        showMainPicture(w);
        w.screenIdx = kScreenMain;
      }
      break;
    case kScreenStatus:
      statusViewClosed(w);
      w.screenIdx = kScreenMain;
      break;
    default: break;
  }
  return 0;
}

int button2(Works& w, int screen, int heldMask) {
  switch (screen) {
    case kScreenMain:
      // A held button 2 on the main screen does nothing.
      if (!held(heldMask) && !statusViewClosed(w)) stepAttenuator(w);
      return 0;
    case kScreenMenuEdit: return ModifyParameter(w, kParamLeft);
    case kScreenTuner: startTune(w, 1, "FINE"); return 0;
    case kScreenManualTune: return stepTuner(w, TunerStepL, -1, heldMask);
    case kScreenAntenna: ChangeInterfaceBanco(w); return 0;
    // From -1 (no column) left goes to column 4 and right goes to column 0.
    case kScreenAntennaEdit: w.antColSel = wrapped(w.antColSel, -1, kLastAntennaColumn + 1); return 0;
    case kScreenSaveTune: w.saveBank = wrapped(w.saveBank, 1, w.maxBank); return 0;
    case kScreenBankUtil:
      w.copyFrom = w.numBanco.load();
      w.screenIdx = kScreenCopyBank;
      return 0;
    case kScreenCopyBank: w.copyFrom = wrapped(w.copyFrom, 1, w.maxBank); return 0;
    // resetBank wraps over maxBank + 1 values, copy banks over maxBank.
    case kScreenResetBank: w.resetBank = wrapped(w.resetBank, 1, w.maxBank + 1); return 0;
    case kScreenFilters: w.filterSel = wrapped(w.filterSel, -1, kFilterRows); return 0;
    default: return 0;
  }
}

int button3(Works& w, int screen, int heldMask) {
  switch (screen) {
    case kScreenMain:
      if (statusViewClosed(w)) return 0;
      // The antenna cycles 0, 1, 2, and is sent and saved at once.
      w.numAntenna = w.numAntenna >= 2 ? 0 : w.numAntenna + 1;
      IncPNTIn_CMDLinear(kCmdAntenna, w);
      saveBankSettings(w);
      return 0;
    case kScreenMenuList:
      // Changing the selected menu line restarts at its first item.
      w.menuItem = 0;
      w.menuSel = wrapped(w.menuSel, -1, w.menuCount);
      return 0;
    case kScreenMenuEdit: return ModifyParameter(w, kParamRight);
    case kScreenTuner: startTune(w, 0, "COMPLETE"); return 0;
    case kScreenManualTune: return stepTuner(w, TunerStepL, 1, heldMask);
    case kScreenAntenna: w.antRowSel = wrapped(w.antRowSel, -1, w.antRows); return 0;
    case kScreenAntennaEdit: w.antColSel = wrapped(w.antColSel, 1, kLastAntennaColumn + 1); return 0;
    case kScreenSaveTune: w.saveAnt = w.saveAnt >= 2 ? 0 : w.saveAnt + 1; return 0;
    case kScreenBankUtil:
      w.resetBank = w.numBanco.load();
      w.screenIdx = kScreenResetBank;
      return 0;
    case kScreenCopyBank: w.copyTo = wrapped(w.copyTo, 1, w.maxBank); return 0;
    case kScreenFilters: w.filterSel = wrapped(w.filterSel, 1, kFilterRows); return 0;
    default: return 0;
  }
}

int button4(Works& w, int screen, int heldMask) {
  switch (screen) {
    case kScreenMain: return openFromMain(w, kScreenTuner);
    case kScreenMenuList:
      w.menuSel = wrapped(w.menuSel, 1, w.menuCount);
      w.menuItem = 0;
      return 0;
    case kScreenMenuEdit: return ModifyParameter(w, kParamMinus);
    case kScreenTuner: toggleTunerBypass(w); return 0;
    case kScreenManualTune: return stepTuner(w, TunerStepC, -1, heldMask);
    case kScreenAntenna: w.antRowSel = wrapped(w.antRowSel, 1, w.antRows); return 0;
    case kScreenAntennaEdit: ModifytabAntenna(w, 0); return 0;
    default: return 0;
  }
}

int button5(Works& w, int screen, int heldMask) {
  switch (screen) {
    case kScreenMain: return openFromMain(w, kScreenMenuList);
    case kScreenMenuEdit: return ModifyParameter(w, kParamPlus);
    case kScreenManualTune: return stepTuner(w, TunerStepC, 1, heldMask);
    case kScreenAntenna: w.screenIdx = kScreenBankUtil; return 0;
    case kScreenAntennaEdit: ModifytabAntenna(w, 1); return 0;
    case kScreenFilters: EnDisFilter(w, 1); return 0;
    default: return 0;
  }
}

int button6(Works& w, int screen, int heldMask) {
  switch (screen) {
    case kScreenMain:
      if (held(heldMask)) {
        w.overlayFlags |= kOverlayStatus;
        showFullPicture(w, "status");
        w.screenIdx = kScreenStatus;
      } else if (GPIO_Errori(w) <= 0) {
        // Pages run 1 to 5: page 5 goes back to 1, and clearing the overlay flags and peak redraws
        // a plain main screen.
        w.meterPage = w.meterPage >= kLastMeterPage ? 1 : w.meterPage + 1;
        w.overlayFlags = 0;
        w.needle2Peak = 0;
        showMainPicture(w);
        logInfo("type to %d\n", w.meterPage.load());
      } else {
        w.tuneFine = 0;  // the press acknowledged an error
      }
      break;
    case kScreenMenuList:
      // Read-only items are not opened for editing.
      if (!menuItemIsReadOnly(w)) w.screenIdx = kScreenMenuEdit;
      break;
    case kScreenMenuEdit:
      ModifyParameter(w, kParamConfirm);
      // The antenna bit wins when both overlay bits are set; with neither the menu list is shown
      // again.
      w.screenIdx = (w.overlayFlags & kOverlayAntennaMenu)  ? kScreenAntenna
                    : (w.overlayFlags & kOverlayFilterMenu) ? kScreenFilters
                                                             : kScreenMenuList;
      break;
    case kScreenTuner:
      w.tuneFine = 0;
      // With errors pending only tuneFine is cleared.
      if (GPIO_Errori(w) > 0) break;
      w.keyFlags &= ~kKeyStoreRefused;
      if (held(heldMask)) {
        resendSetup(w);
      } else if (w.manualTune == 0) {
        w.manualTune = 1;
        IncPNTIn_CMDLinear(kCmdTunerQuery, w);
        w.screenIdx = kScreenManualTune;
        ImpostaLblManuale(w);
      } else {
        w.manualTune = 0;
      }
      break;
    case kScreenManualTune: toggleTestTransmission(w); break;
    case kScreenAntenna:
      w.antColSel = 0;
      w.screenIdx = kScreenAntennaEdit;
      break;
    case kScreenAntennaEdit: SaveTabConfig(w, w.numBanco); break;
    case kScreenSaveTune: storeTuneToMemory(w); break;
    case kScreenCopyBank:
      copyBank(w, w.copyFrom, w.copyTo);
      w.screenIdx = kScreenAntenna;
      break;
    case kScreenResetBank:
      deleteBank(w, w.resetBank);
      w.screenIdx = kScreenAntenna;
      break;
    case kScreenFilters: EnDisFilter(w, 0); break;
    default: break;
  }
  return 0;
}

// Remote panel commands: prefix and what it does.
struct RemoteCommand {
  // prefix is compared with the leading bytes of the received text; run gets the text after it.
  const char* prefix;
  void (*run)(Works& w, const char* rest);
};

void setSpectrumStream(Works& w, char on, char wide) {
  SetupRecord& s = *w.setup;
  s.EnableFFTData = on;
  // A zero wide value (TAVOFT00) leaves Enable1600 unchanged.
  if (wide) s.Enable1600 = wide;
  // Turning the stream on raises a decimation of 0 or 1 to 2.
  if (on == '1' && w.divide <= 1) w.divide = 2;
}

void setDivide(Works& w, const char* rest) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(rest, &end, 10);
  // strtol accepts leading spaces and stops at the first non-digit, so "25x" gives 25; empty,
  // overflowing, negative or values above 10000 are refused.
  if (end == rest || errno != 0 || v < 0 || v > 10000) {
    plat::logErr("remote: bad decimation '%.16s', ignored", rest);
    return;
  }
  w.divide = static_cast<int>(v);
}

void rebootStation(Works& w, const char*) {
  // Run from dispStat, this holds the dispatch lock while postTinyCmd waits for the mailbox and
  // through the four-second pause, so presses wait until the reboot.
  postTinyCmd(w, kTinyReboot);
  plat::sleepMs(kRebootPauseMs);
  plat::shellRun("reboot");
}

void changeBankRemotely(Works& w, const char*) {
  trace("ChangeBanco\n");
  ChangeBanco(w);
}

// Text that matches no prefix is ignored; TAVOTU2 is accepted and does nothing.
const RemoteCommand kRemoteCommands[] = {
    {"TAVOBANK", changeBankRemotely},
    {"TAVOPA1", changeBankRemotely},
    {"TAVOTU2", [](Works&, const char*) {}},
    {"TAVOFT00", [](Works& w, const char*) { setSpectrumStream(w, '0', 0); }},
    {"TAVOFT01", [](Works& w, const char*) { setSpectrumStream(w, '1', '0'); }},
    {"TAVOFT02", [](Works& w, const char*) { setSpectrumStream(w, '1', '1'); }},
    {"TAVOFD", setDivide},
    {"TAVORB", rebootStation},
};

}  // namespace

bool StandbyAsIs(const Works& w, bool standby) {
  // Stand-by is in place when bypassed with label 4; operate when not bypassed and the shown label
  // is the attenuator's dB step.
  if (standby) return w.bypassState == 1 && w.attLabel == kStandbyLabel;
  return w.bypassState == 0 && w.attLabel < kStandbyLabel && w.attLabel == w.attenuator;
}

StandbyResult SetStandby(Works& w, bool standby) {
  std::lock_guard<std::mutex> lock(keyDispatchMutex);
  // A state already in place queues nothing and saves no bank.
  if (StandbyAsIs(w, standby)) return StandbyResult::Done;
  const uint8_t attenuator = w.attenuator;
  // A stored attenuator of 4 or above comes back as the 0 dB step.
  return switchStandby(w, standby, attenuator < kStandbyLabel ? attenuator : 0);
}

int DecodeTasto(Works& w, int button, int heldMask) {
  std::lock_guard<std::mutex> lock(keyDispatchMutex);
  w.startTime = static_cast<int64_t>(plat::nowMs() / 1000);
  // While the screen saver is on a press only restores the main picture; it is not dispatched.
  if (w.saverOn) {
    w.overlayFlags = 0;
    showMainPicture(w);
    w.saverOn = 0;
    trace("----------> DISATTIVO SAVE SCREEN\n");
    return 0;
  }
  // The screen is read once, so a handler that changes screenIdx still acts for the screen that
  // was pressed.
  const int screen = w.screenIdx;
  int result = 0;
  switch (button) {
    case 1: result = button1(w, screen, heldMask); break;
    case 2: result = button2(w, screen, heldMask); break;
    case 3: result = button3(w, screen, heldMask); break;
    case 4: result = button4(w, screen, heldMask); break;
    case 5: result = button5(w, screen, heldMask); break;
    case 6: result = button6(w, screen, heldMask); break;
    default: break;
  }
  // Cleared after each dispatched press; the saver wake-up returns before this.
  w.keyFlags &= static_cast<uint8_t>(~kKeyNearLongPress);
  return result;
}

void dispStat(Works& w) {
  std::lock_guard<std::mutex> lock(keyDispatchMutex);
  // remoteCmd need not end with a NUL: the copy adds one so trace and strncmp stop inside the
  // buffer.
  char text[sizeof w.remoteCmd + 1];
  std::memcpy(text, w.remoteCmd, sizeof w.remoteCmd);
  text[sizeof w.remoteCmd] = '\0';
  trace("BUFFER Wsocket : %s\n", text);
  for (const RemoteCommand& c : kRemoteCommands) {
    const size_t n = std::strlen(c.prefix);
    if (std::strncmp(text, c.prefix, n) == 0) {
      c.run(w, text + n);
      return;
    }
  }
}

}  // namespace varno
