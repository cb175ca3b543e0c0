// Stand-ins for the parts of the station that are not built yet. Each keeps
// the interface of its header so that start-up, the worker table and the
// shutdown order run whole; a worker stand-in idles until the station stops
// (or its setup flag is cleared). Whoever builds a part removes its stand-in
// from this file.
#include <atomic>
#include <string>

#include "main/network.h"
#include "main/update.h"
#include "main/works.h"
#include "platform/log.h"
#include "radio/trx_params.h"
#include "tables/banks.h"
#include "ui/keys.h"
#include "ui/views.h"

namespace varno {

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
void DrawStatusBar(Works&) {}
void ViewStatusInfo(Works&, const TrxParams&) {}
void ViewStatusTX(Works&) {}

}  // namespace varno
