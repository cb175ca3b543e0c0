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
#include "ui/menus.h"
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
char IP[kLanTextSize], NetMask[kLanTextSize], Gateway[kLanTextSize], DNS[kLanTextSize];
AddrBytes IP_v, NetMask_v, Gateway_v, DNS_v;
std::atomic<uint8_t> Gateway_none{0}, DNS_none{0};
bool SplitAddr(const char*, AddrBytes&) { return false; }
void SplitAddrInv(char* text, const AddrBytes&) { text[0] = '\0'; }
int ReadLanParam() { return -1; }
int SaveLanParam(Works&) { return -1; }
void ReadLANconnection(Works&) {}
std::string statusTextCopy(const Works& works) { return works.statusText; }
void AggFWThread(Works&) {}
void confirmUiUpdate(Works&) {}
std::string UiUpdateMessage(const Works&) { return {}; }
void confirmFirmwareUpdate(Works&) {}

// Display.
void fillMenuTable(Works&) {}
void DrawParameters(Works&) {}
bool menuItemIsAddress(const Works&) { return false; }
bool menuItemIsReadOnly(const Works&) { return false; }
int ModifyParameter(Works&, int) { return 0; }
void DrawStatusBar(Works&) {}
void ViewStatusInfo(Works&, const TrxParams&) {}
void ViewStatusTX(Works&) {}

}  // namespace varno
