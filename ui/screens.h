#pragma once
// The screens and the button strip. Each of the 16 screens is six two-line
// captions (one per push-button) and an underline mask; what the buttons do
// lives in key dispatch. The strip is drawn on every redraw by LoadButtons.
#include <cstdint>

namespace varno {

struct Works;
struct TrxParams;

constexpr int kScreens = 16;
constexpr int kButtons = 6;
constexpr int kCaptionSize = 12;  // 11 characters and the NUL

// Screens, by their role.
enum ScreenIndex : int {
  kScreenMain = 0,
  kScreenMenuList = 1,
  kScreenMenuEdit = 2,
  kScreenTuner = 3,
  kScreenManualTune = 4,
  kScreenReserved = 5,
  kScreenAntenna = 6,
  kScreenAntennaEdit = 7,
  kScreenSaveTune = 8,
  kScreenBankUtil = 9,
  kScreenCopyBank = 10,
  kScreenResetBank = 11,
  kScreenFilters = 12,
  kScreenStatus = 13,
};

// One screen: upper and lower caption of buttons 1..6 and the underline mask
// (bit 0 underlines button 1, bit 5 button 6). Leading spaces centre a caption.
struct ScreenRecord {
  char caption[kButtons][2][kCaptionSize];
  uint8_t underline;
};
static_assert(sizeof(ScreenRecord) == 145, "a screen record is 145 bytes");

// The screen table; its captions change only through the setters below, which
// serialise with the strip's drawing (copyScreen).
extern ScreenRecord Novamenu[kScreens];
// A consistent copy of one screen's record.
ScreenRecord copyScreen(int screen);

// Attenuation texts by attenuator 0..3; index 4 is the stand-by text.
extern const char AttVectStr[5][8];

// What the strip of a screen shows: its captions after the exceptions (the
// reset key while an error is pending, no arrows or ENTER where the menu item
// does not take them) and the x of button 6's two lines.
struct StripCaptions {
  ScreenRecord screen;
  int upper6X, lower6X;
};
StripCaptions captionsToDraw(const Works& works, int index);

// Fills the screen table, the parameter-menu table and the error table (start-up).
void InitMenuNova(Works& works);
// Draws the button strip of the current screen with its captions, then the
// menu, the error strip, the information page and the transmit marker, into
// the back buffer. Callers hold the display lock.
void LoadButtons(Works& works, const TrxParams& params);
// Loads the main screen's picture for the meter page into the background and the back buffer.
void SetWorkImg(Works& works);
// Closes the status view: 1 when it was open, else 0 and nothing changes.
int EscFromStatus(Works& works);

// The AttVectStr index of the attenuator: the pads the amplifier is sent
// (its two low bits), so that a value out of 0..3 reads the same everywhere.
int attenuatorIndex(const Works& works);

// Writes the captions the subsystems asked for (works.captionRequests) with
// the setters below, and clears the requests; the strip calls it before it draws.
void applyCaptionRequests(Works& works);

// Caption setters: each rewrites its variable caption while its screen is current.
void SetAttenuatorLabel(Works& works);          // main screen, button 2
void LabelAntennaAuto(Works& works);            // main screen, button 3: "Auto %d" (the table chose it)
void SetModeWorkLabel(Works& works);            // main screen, button 1: the bank
void LabelByPassATU(Works& works);              // tuner screen, button 4
void LabelByPassNova(Works& works, const char* text);  // tuner screen, button 4, any text
void LabelSAVEATU(Works& works);                // save-tune screen: bank and antenna
void ImpostaLblManuale(Works& works);           // manual-tune screen: mode, L and C
void LblCOPY(Works& works);                     // copy-bank screen: origin and destination
void LblRESET(Works& works);                    // reset-bank screen: the bank or "ALL"
void LblMenuAntenna(Works& works);              // antenna screen, button 2: the interface
void SetTestTxLabel(Works& works, bool running);  // manual-tune screen, button 6: StopTX / StartTX
// Copies the name of work mode index into dest (at least 8 bytes); other
// indexes leave dest as it is.
void GetLblInterface(int index, char* dest);

}  // namespace varno
