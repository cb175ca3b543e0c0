#pragma once
// The screen table and the button strip.
namespace varno {
struct Works;
struct TrxParams;
void InitMenuNova(Works& works);
void LoadButtons(Works& works, const TrxParams& params);
}  // namespace varno
