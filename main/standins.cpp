// Stand-ins for the parts of the station that are not built yet. Each keeps
// the interface of its header so that start-up, the worker table and the
// shutdown order run whole; a worker stand-in idles until the station stops
// (or its setup flag is cleared). Whoever builds a part removes its stand-in
// from this file.
#include <atomic>

#include "main/network.h"
#include "main/update.h"
#include "main/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "radio/trx_params.h"
#include "remote/audio.h"
#include "tables/banks.h"
#include "ui/keys.h"
#include "ui/views.h"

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

// Network and update.
AddrBytes IP_v{}, NetMask_v{}, Gateway_v{}, DNS_v{};
void ReadLanParam() {}
void SplitAddr(const char*, AddrBytes&) {}
void SplitAddrInv(char* text, const AddrBytes&) { text[0] = '\0'; }
int SaveLanParam(Works&) { return -1; }
void ReadLANconnection(Works&) {}
void AggFWThread(Works&) {}
void confirmUiUpdate(Works&) {}
void confirmFirmwareUpdate(Works&) {}

// Display.
void ViewStatusInfo(Works&, const TrxParams&) {}
void ViewStatusTX(Works&) {}
void DrawStatusBar(Works&) {}

}  // namespace varno
