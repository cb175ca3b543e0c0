// Stand-ins for the parts of the station that are not built yet. Each keeps
// the interface of its header so that start-up, the worker table and the
// shutdown order run whole; a worker stand-in idles until the station stops
// (or its setup flag is cleared). Whoever builds a part removes its stand-in
// from this file.
#include <atomic>

#include "main/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/audio.h"
#include "tables/banks.h"
#include "ui/keys.h"

namespace varno {
namespace {

constexpr unsigned kIdleMs = 20;

void idleWhileFlag(Works& works, const std::atomic<char>& flag) {
  while (works.running && flag.load() == '1') plat::sleepMs(kIdleMs);
}

}  // namespace

// Remote operation.
void th_leggi(Works& works) { idleWhileFlag(works, works.setup->EnableRead); }
void th_scrivi(Works& works) { idleWhileFlag(works, works.setup->EnableWrite); }
bool playRemoteAudio(Works&, const uint8_t*, uint32_t) { return true; }
int VerifyAudioZOL(Works&) { return 0; }
int Get_AudioZOL(Works&) { return 0; }

}  // namespace varno
