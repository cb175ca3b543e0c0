/*
 * Keeps the button-strip captions of every screen in Novamenu and draws the strip. InitMenuNova
 * fills the fixed captions from kScreenTexts and the variable ones from Works, then the menu and
 * error tables. The setters rewrite a variable caption only while its screen is current, always
 * under g_captionMutex. LoadButtons applies queued caption requests, draws the strip frame,
 * refreshes the captions, and draws a locked copy adjusted by captionsToDraw, followed by the
 * parameters, errors and status. SetWorkImg chooses the background picture by meter page.
 */
#include "ui/screens.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "link/errors.h"
#include "radio/trx_params.h"
#include "station/works.h"
#include "tables/banks.h"
#include "ui/error_strip.h"
#include "ui/fb.h"
#include "ui/menus.h"
#include "ui/png.h"
#include "ui/spectrum.h"
#include "ui/text.h"
#include "ui/views.h"

namespace varno {

// One record per screen number; read only through copyScreen or under g_captionMutex.
ScreenRecord Novamenu[kScreens];
// Attenuator labels by attenuatorIndex (0 to 3); entry 4, "StBy", is shown while bypassState is 1.
const char AttVectStr[5][8] = {"0", "2", "3", "5", "StBy"};

namespace {

// The captions are rewritten by the key, link and supervisor threads; one
// lock keeps every caption whole.
std::mutex g_captionMutex;

enum Line { kUpper = 0, kLower = 1 };

// Button positions: face spans, caption x of the upper and lower lines.
struct ButtonGeometry {
  int faceX0, faceX1;    // face from faceX0 to faceX1 (exclusive)
  int frameX0, frameX1;  // top frame line
  int frameRight;        // right frame line
  int upperX, lowerX;
};
// The sixth button is wider (665 to 799); its caption x values here are defaults that
// captionsToDraw may move.
constexpr ButtonGeometry kButtonGeometry[kButtons] = {
    {0, 130, 1, 130, 130, 20, 30},       {133, 263, 134, 263, 263, 143, 153},
    {266, 396, 267, 396, 396, 276, 286}, {399, 529, 400, 530, 529, 409, 419},
    {532, 662, 533, 663, 662, 542, 552}, {665, 799, 666, 799, 799, 675, 695},
};
// The strip is the rows 420 to 479 inclusive, the bottom 60 lines.
constexpr int kStripTop = 420;
constexpr int kStripBottom = 479;
constexpr int kUpperBaseline = 445;
constexpr int kLowerBaseline = 472;
constexpr int kUpperFont = 0;
constexpr int kLowerFont = 1;

// The fixed captions of every screen as start-up fills them; nullptr marks a
// variable caption that its setter writes.
struct ScreenText {
  const char* caption[kButtons][2];
  // Bit 0x01 underlines the first button and 0x20 the sixth (see drawStrip); the main screen's
  // 0x21 underlines both.
  uint8_t underline;
};
constexpr ScreenText kScreenTexts[] = {
    {{{"  MEM", nullptr}, {" IN-ATT", nullptr}, {"   ANT", nullptr}, {"  TUNE", " "}, {"   SET", " "},
      {"   VIEW ", nullptr}},
     0x21},
    {{{" BACK ", " "}, {"  ", " "}, {"    UP", " "}, {"  DOWN", " "}, {" ", " "}, {"  ENTER", " "}}, 0},
    {{{" ", " "}, {" < ", " "}, {"   > ", " "}, {"      - ", " "}, {"     + ", " "}, {"  ENTER", " "}}, 0},
    {{{" BACK ", ""}, {" TUNE F", "Off"}, {" TUNE C", "Off"}, {"  ATU", nullptr}, {"   ", ""}, {"MANUAL", "Tune"}},
     0},
    {{{" BACK ", nullptr}, {" down L", " "}, {"   up L", nullptr}, {" down C", " "}, {"   up C", nullptr},
      {"STARTTX", " "}},
     0x01},
    {{{"  ", " "}, {"  ", " "}, {"    ", " "}, {"     ", " "}, {" Retry", " "}, {"Cancel", " "}}, 0},
    {{{" BACK", " "}, {" INTERF", nullptr}, {"    UP", " "}, {"  DOWN", " "}, {"   UTIL", " "}, {" ENTER", " "}}, 0},
    {{{"BACK", " "}, {"  <", " "}, {"    >", " "}, {"  + ", " "}, {" - ", " "}, {"SAVE", " "}}, 0},
    {{{"  ESC", " "}, {"  BANK", nullptr}, {"   ANT", nullptr}, {" ", " "}, {" ", " "}, {"   SAVE", " "}}, 0},
    {{{"BACK", " "}, {"  COPY", " "}, {"   RESET", " "}, {"  ", " "}, {" ", " "}, {" ", " "}}, 0},
    {{{"BACK", " "}, {" ORIGIN", nullptr}, {"  DEST", nullptr}, {"  ", " "}, {" ", " "}, {" START", "COPY"}}, 0},
    {{{"BACK", " "}, {" BANK", nullptr}, {"  ", " "}, {"  ", " "}, {" ", " "}, {" START", "RESET"}}, 0},
    {{{" ESC", " "}, {"    UP", " "}, {"  DOWN", " "}, {" ", " "}, {"Enable", " "}, {"Disable", " "}}, 0},
    {{{"BACK", " "}, {" ", " "}, {"  ", " "}, {"  ", " "}, {" ", " "}, {" ", " "}}, 0},
};
// InitMenuNova gives row s to screen s, so the rows must stay in screen order.
static_assert(std::size(kScreenTexts) == kScreenStatus + 1, "screens 0..13 have captions");

// Points into the shared table; callers hold g_captionMutex.
char* captionAt(int screen, int button, Line line) { return Novamenu[screen].caption[button][line]; }

// Writes a caption (at most 11 characters; longer texts are cut). Caller holds g_captionMutex.
__attribute__((format(printf, 4, 5))) void setCaption(int screen, int button, Line line, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // vsnprintf cuts the text to kCaptionSize - 1 characters and always terminates it.
  std::vsnprintf(captionAt(screen, button, line), kCaptionSize, fmt, args);
  va_end(args);
}

bool onScreen(const Works& w, int screen) { return w.screenIdx == screen; }

// tuneMode 1 and 2 name the two network orders; any other value shows the bypass label.
const char* tunerModeLabel(uint8_t mode) {
  switch (mode) {
    case 1: return "CL";
    case 2: return "LC";
    default: return "ByP";
  }
}

// The variable captions, written whatever the current screen (start-up and
// the setters). Caller holds g_captionMutex.
void fillAttenuator(const Works& w) {
  // In bypass "StBy" is shown without "dB"; otherwise, for example, attenuator 0x06 masks to index
  // 2 and shows "  3dB".
  if (w.bypassState == 1)
    setCaption(kScreenMain, 1, kLower, "  %s", AttVectStr[4]);
  else
    setCaption(kScreenMain, 1, kLower, "  %sdB", AttVectStr[attenuatorIndex(w)]);
}
void fillBank(const Works& w) { setCaption(kScreenMain, 0, kLower, "BANK%i", w.numBanco.load()); }
void fillAntenna(const Works& w) { setCaption(kScreenMain, 2, kLower, "     %d", w.numAntenna.load() + 1); }
void fillMeterPage(const Works& w) { setCaption(kScreenMain, 5, kLower, "    %d", w.meterPage.load()); }
void fillTunerBypass(const Works& w) { setCaption(kScreenTuner, 3, kLower, w.tuneBypass ? "   Bpy" : "   On"); }
void fillSaveTune(const Works& w) {
  setCaption(kScreenSaveTune, 1, kLower, "   %i", w.saveBank.load());
  setCaption(kScreenSaveTune, 2, kLower, "     %i", w.saveAnt.load() + 1);
}
void fillManualTune(const Works& w) {
  setCaption(kScreenManualTune, 0, kLower, "%s", tunerModeLabel(w.tuneMode));
  setCaption(kScreenManualTune, 2, kLower, "     %u", static_cast<unsigned>(w.tuneL.load()));
  setCaption(kScreenManualTune, 4, kLower, "     %u", static_cast<unsigned>(w.tuneC.load()));
}
void fillCopy(const Works& w) {
  setCaption(kScreenCopyBank, 1, kLower, "    %i", w.copyFrom.load());
  setCaption(kScreenCopyBank, 2, kLower, "    %i", w.copyTo.load());
}
void fillReset(const Works& w) {
  // resetBank equal to maxBank stands for every bank and shows "ALL" instead of a number.
  if (w.resetBank == w.maxBank)
    setCaption(kScreenResetBank, 1, kLower, "  ALL");
  else
    setCaption(kScreenResetBank, 1, kLower, "    %i", w.resetBank.load());
}
// GetLblInterface copies 8 bytes of the MODEwork entry straight into the caption; an index out of
// range leaves the caption as it was.
void fillInterface(const Works& w) { GetLblInterface(w.modeWorkIdx, captionAt(kScreenAntenna, 1, kLower)); }

// TUNE F / TUNE C of the tuner screen: "On" on the one running, "Off" on the
// one selected when none runs. Caller holds g_captionMutex.
void fillTuneKeys(const Works& w) {
  // Bit 7 of tuneEnabled set means no tuner, and both keys keep their text.
  if (w.tuneEnabled & 0x80) return;  // no tuner installed
  const bool fine = w.tuneFine != 0;
  // Only the key of the current mode is rewritten (1 for fine, 2 otherwise); the other keeps what
  // it last showed.
  const int button = fine ? 1 : 2;
  setCaption(kScreenTuner, button, kLower, w.tunePhase != 0 ? "    On" : "   Off");
}

template <typename Fill>
void setWhileOn(const Works& w, int screen, Fill fill) {
  // The screen test runs before the lock is taken, so a caption of a screen that is not current is
  // left for its next refresh.
  if (!onScreen(w, screen)) return;
  std::lock_guard<std::mutex> lock(g_captionMutex);
  fill(w);
}

void drawStrip(Works& w, const ScreenRecord& screen) {
  FbInfo* fb = w.fb;
  // Paints every button face grey, line by line, over the whole strip height.
  for (int y = kStripTop; y <= kStripBottom; ++y)
    for (const ButtonGeometry& b : kButtonGeometry) DrawHorizontalLine(b.faceX0, y, b.faceX1, 40, 40, 40, fb, 0);
  if (screen.underline & 0x01)
    for (int y : {478, 479}) DrawHorizontalLine(2, y, 128, 250, 150, 0, fb, 0);
  if (screen.underline & 0x20)
    for (int y : {478, 479}) DrawHorizontalLine(667, y, 797, 250, 150, 0, fb, 0);
  for (const ButtonGeometry& b : kButtonGeometry) {
    DrawHorizontalLine(b.frameX0, kStripTop, b.frameX1, 120, 120, 120, fb, 0);
    DrawLine(b.frameRight, kStripTop, b.frameRight, kStripBottom, 120, 120, 120, fb, 0);
  }
}

void drawCaptions(Works& w, const StripCaptions& shown) {
  FbInfo* fb = w.fb;
  for (int b = 0; b < kButtons; ++b) {
    const ButtonGeometry& g = kButtonGeometry[b];
    // The sixth button's x comes from shown, so captionsToDraw can move its captions.
    const int upperX = b == kButtons - 1 ? shown.upper6X : g.upperX;
    const int lowerX = b == kButtons - 1 ? shown.lower6X : g.lowerX;
    putString(kUpperFont, upperX, kUpperBaseline, shown.screen.caption[b][kUpper], 250, 150, 0, fb, 0, 0, 0, 0);
    putString(kLowerFont, lowerX, kLowerBaseline, shown.screen.caption[b][kLower], 250, 150, 0, fb, 0, 0, 0, 0);
  }
}

}  // namespace

int attenuatorIndex(const Works& w) { return w.attenuator & 0x03; }

StripCaptions captionsToDraw(const Works& w, int index) {
  // Works on a copy taken under the lock, so setters running meanwhile cannot change the captions
  // being drawn.
  StripCaptions shown{copyScreen(index), kButtonGeometry[5].upperX, kButtonGeometry[5].lowerX};
  ScreenRecord& screen = shown.screen;
  // Forces a terminator at the end of every line of the copy, so putString always gets a bounded
  // string.
  for (auto& button : screen.caption)
    for (char* line : button) line[kCaptionSize - 1] = '\0';
  // The exceptions of the strip: arrows only for addresses while editing, the
  // reset key while an error is pending, nothing to enter on read-only items.
  if (index == kScreenMenuEdit && !menuItemIsAddress(w)) {
    for (int button : {1, 2})
      for (Line line : {kUpper, kLower}) std::snprintf(screen.caption[button][line], kCaptionSize, " ");
  }
  // A pending error takes precedence: with else-if, the read-only blanking applies only when no
  // RESET key is shown.
  if (VerifyError(w) && (index == kScreenMain || index == kScreenTuner)) {
    std::snprintf(screen.caption[5][kUpper], kCaptionSize, "RESET");
    std::snprintf(screen.caption[5][kLower], kCaptionSize, " Error ");
    shown.upper6X = 690;
  } else if (index == kScreenMenuList && menuItemIsReadOnly(w)) {
    for (Line line : {kUpper, kLower}) std::snprintf(screen.caption[5][line], kCaptionSize, " ");
    shown.upper6X = 685;
    shown.lower6X = 715;
  }
  return shown;
}

ScreenRecord copyScreen(int screen) {
  std::lock_guard<std::mutex> lock(g_captionMutex);
  // A screen number out of range falls back to the main screen.
  return Novamenu[screen >= 0 && screen < kScreens ? screen : kScreenMain];
}

void InitMenuNova(Works& w) {
  {
    std::lock_guard<std::mutex> lock(g_captionMutex);
    // Zeroing first leaves every caption marked nullptr empty until its fill below writes it.
    std::memset(Novamenu, 0, sizeof Novamenu);
    for (size_t s = 0; s < std::size(kScreenTexts); ++s) {
      Novamenu[s].underline = kScreenTexts[s].underline;
      for (int b = 0; b < kButtons; ++b)
        for (Line line : {kUpper, kLower})
          if (const char* text = kScreenTexts[s].caption[b][line])
            setCaption(static_cast<int>(s), b, line, "%s", text);
    }
    // The main screen's variable captions in their start-up form.
    setCaption(kScreenMain, 0, kLower, "BANK %i", w.numBanco.load());
    setCaption(kScreenMain, 1, kLower, "%sdB", AttVectStr[attenuatorIndex(w)]);
    setCaption(kScreenMain, 2, kLower, "%d", w.numAntenna.load() + 1);
    fillMeterPage(w);
    fillTunerBypass(w);
    fillManualTune(w);
    fillSaveTune(w);
    fillCopy(w);
    fillReset(w);
    fillInterface(w);
  }
  // The menu and error tables are filled after the caption lock is released.
  fillMenuTable(w);
  fillErrorTable(w);
}

void SetAttenuatorLabel(Works& w) { setWhileOn(w, kScreenMain, fillAttenuator); }
void SetModeWorkLabel(Works& w) { setWhileOn(w, kScreenMain, fillBank); }
void LabelAntennaAuto(Works& w) {
  setWhileOn(w, kScreenMain, [](const Works& works) {
    setCaption(kScreenMain, 2, kLower, "Auto %d", works.numAntenna.load() + 1);
  });
}
void LabelByPassATU(Works& w) { setWhileOn(w, kScreenTuner, fillTunerBypass); }
void LabelSAVEATU(Works& w) { setWhileOn(w, kScreenSaveTune, fillSaveTune); }
void ImpostaLblManuale(Works& w) { setWhileOn(w, kScreenManualTune, fillManualTune); }
void LblCOPY(Works& w) { setWhileOn(w, kScreenCopyBank, fillCopy); }
void LblRESET(Works& w) { setWhileOn(w, kScreenResetBank, fillReset); }
void LblMenuAntenna(Works& w) { setWhileOn(w, kScreenAntenna, fillInterface); }

void LabelByPassNova(Works& w, const char* text) {
  setWhileOn(w, kScreenTuner, [text](const Works&) { setCaption(kScreenTuner, 3, kLower, "%s", text); });
}

// Written whatever screen is current, unlike the setters above.
void SetTestTxLabel(Works&, bool running) {
  std::lock_guard<std::mutex> lock(g_captionMutex);
  setCaption(kScreenManualTune, 5, kUpper, "%s", running ? "StopTX" : "StartTX");
}

void GetLblInterface(int index, char* dest) {
  if (index >= 0 && index < static_cast<int>(std::size(MODEwork))) std::memcpy(dest, MODEwork[index], 8);
}

void applyCaptionRequests(Works& w) {
  // exchange takes and clears every request in one step, so a request raised while these run waits
  // for the next call. When both On and Off are asked, Off runs last and stays.
  const uint32_t asked = w.captionRequests.exchange(0);
  if (asked & kCaptionAntennaAuto) LabelAntennaAuto(w);
  if (asked & kCaptionTunerOn) LabelByPassNova(w, "On");
  if (asked & kCaptionTunerOff) LabelByPassNova(w, "Off");
  if (asked & kCaptionAttenuator) SetAttenuatorLabel(w);
  if (asked & kCaptionManualTune) ImpostaLblManuale(w);
}

void LoadButtons(Works& w, const TrxParams& params) {
  applyCaptionRequests(w);
  const int index = w.screenIdx;
  // The frame and underlines come from a copy taken before the captions are refreshed below.
  drawStrip(w, copyScreen(index));

  // Each of these refreshes only the current screen's captions, since setWhileOn skips the others.
  setWhileOn(w, kScreenTuner, fillTuneKeys);
  setWhileOn(w, kScreenMain, [](const Works& works) {
    fillAntenna(works);
    fillAttenuator(works);
    fillBank(works);
    fillMeterPage(works);
  });
  LblCOPY(w);
  LblRESET(w);
  LabelSAVEATU(w);
  ImpostaLblManuale(w);
  LabelByPassATU(w);
  LblMenuAntenna(w);

  // The captions are drawn from a fresh copy taken after the refresh above.
  drawCaptions(w, captionsToDraw(w, index));

  DrawParameters(w);
  DrawError(w);
  ViewStatusInfo(w, params);
  ViewStatusTX(w);
}

void SetWorkImg(Works& w) {
  // modelVariant '1' selects the "b" pictures of pages 1 to 3.
  const bool highPower = w.modelVariant == '1';
  const char* name = nullptr;
  switch (w.meterPage) {
    case 1:
    case 3: name = highPower ? "img1b" : "img1"; break;
    case 2: name = highPower ? "img3b" : "img3"; break;
    case 4:
    case 5:
      name = "m5a";
      setSpectrumPage(w, w.meterPage);
      break;
    // Any other page keeps the previous bgImage, which getPng still reloads.
    default: break;  // keeps the previous picture
  }
  if (name) std::snprintf(w.bgImage, sizeof w.bgImage, "%s", name);
  getPng(w, 1);
  fbSetBack(w.fb);
  // EnableExtIO is cleared to '0' unless modeWorkIdx is 1.
  if (w.modeWorkIdx != 1) w.setup->EnableExtIO = '0';
}

int EscFromStatus(Works& w) {
  // Bit 0 of overlayFlags marks the status overlay; returns 1 once it is cleared and the
  // background is reloaded, 0 when none was shown.
  if (!(w.overlayFlags & 0x01)) return 0;
  w.overlayFlags &= ~0x01;
  SetWorkImg(w);
  return 1;
}

}  // namespace varno
