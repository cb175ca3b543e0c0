#pragma once
// Remote audio: capture (th_leggi) and playback (th_scrivi).
namespace varno {
struct Works;
void th_leggi(Works& works);
void th_scrivi(Works& works);
}  // namespace varno
