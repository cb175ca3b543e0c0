#pragma once
// The information page, the transmit marker and the status bar.
namespace varno {
struct Works;
struct TrxParams;
// The full-screen information page (status screen), with the transceiver's parameters.
void ViewStatusInfo(Works& works, const TrxParams& params);
// The "TX" marker while the amplifier transmits.
void ViewStatusTX(Works& works);
// The status bar of the main screen: two rows of framed boxes above the button strip.
void DrawStatusBar(Works& works);
}  // namespace varno
