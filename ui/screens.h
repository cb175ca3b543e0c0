#pragma once
// The screen table and the button strip.
namespace varno {
struct Works;
struct TrxParams;
void InitMenuNova(Works& works);
void LoadButtons(Works& works, const TrxParams& params);
// Refreshes the attenuator caption of the main screen.
void SetAttenuatorLabel(Works& works);
}  // namespace varno
