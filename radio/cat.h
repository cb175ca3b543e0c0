#pragma once
// The CAT port worker and the serial CAT (FT-817) worker.
namespace varno {
struct Works;
void Cat(Works& works);
void CatSerial(Works& works);
}  // namespace varno
