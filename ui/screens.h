#pragma once
// The screen table and the button strip.
namespace varno {
struct Works;
struct TrxParams;
void InitMenuNova(Works& works);
void LoadButtons(Works& works, const TrxParams& params);
// Refreshes the attenuator caption of the main screen.
void SetAttenuatorLabel(Works& works);
// While an automatic tune runs, the caption that start-up fills with " 1 " reads "Off".
void SetTuneRunningCaption(Works& works);
// The mode button of the tuner screen shows the tuner mode ("CL", " LC", "ByP").
void SetTunerModeCaption(Works& works, const char* label);
// Writes text into the tuner-bypass caption of the tuner screen while it is shown.
void LabelByPassNova(Works& works, const char* text);
}  // namespace varno
