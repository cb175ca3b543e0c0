#pragma once
// The status views of the panel: the status bar of the main screen, the "TX"
// marker and the information page. Each draws into the back buffer only when
// its screen state asks for it (callers hold the display lock).
namespace varno {
struct Works;
struct TrxParams;
// The two rows of status boxes between the meters and the button strip (and
// the debug lines and the key message above them). Drawn only on screens other
// than the menu (1 and 2) with no overlay open, no firmware update in progress
// and no fatal error; the parameter menu's drawing calls it for the main screen.
void DrawStatusBar(Works& works);
// The full-screen information page (status screen), with the transceiver's
// parameters; opening it brings the EXT IO link up.
void ViewStatusInfo(Works& works, const TrxParams& params);
// The "TX" marker while the amplifier transmits.
void ViewStatusTX(Works& works);
}  // namespace varno
