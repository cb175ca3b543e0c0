#pragma once
// The spectrum display.
namespace varno {
struct Works;
void InitGrid(Works& works);
}  // namespace varno
