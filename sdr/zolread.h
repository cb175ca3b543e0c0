#pragma once
// The USB receiver of the ZUR family and its FFT.
namespace varno {
struct Works;
void ZOLRead(Works& works);
}  // namespace varno
