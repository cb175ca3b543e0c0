#pragma once
// Temperature and fan control.
namespace varno {
struct Works;
// Loads the fan table /opt/set/ventola.txt.
int ReadVentolaFile(Works& works);
}  // namespace varno
