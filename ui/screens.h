#pragma once
// The screen table and the button strip.
namespace varno {
struct Works;
struct TrxParams;
void InitMenuNova(Works& works);
void LoadButtons(Works& works, const TrxParams& params);
// Refreshes the attenuator caption of the main screen.
void SetAttenuatorLabel(Works& works);
// Writes text into the tuner-bypass caption of the tuner screen while it is shown.
void LabelByPassNova(Works& works, const char* text);
}  // namespace varno
