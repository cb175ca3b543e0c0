// Stand-ins for the parts of the station that are not built yet. Each keeps
// the interface of its header so that start-up, the worker table and the
// shutdown order run whole; a worker stand-in idles until the station stops
// (or its setup flag is cleared). Whoever builds a part removes its stand-in
// from this file.
#include "main/network.h"
#include "main/update.h"
#include "main/works.h"
#include "platform/log.h"
#include "radio/trx_params.h"
#include "tables/banks.h"
#include "ui/keys.h"
#include "ui/menus.h"
#include "ui/views.h"

namespace varno {

// Network and update.
void ReadLanParam() {}
void ReadLANconnection(Works&) {}
void AggFWThread(Works&) {}

// Display.
void fillMenuTable(Works&) {}
void DrawParameters(Works&) {}
bool menuItemIsAddress(const Works&) { return false; }
bool menuItemIsReadOnly(const Works&) { return false; }
int ModifyParameter(Works&, int) { return 0; }
void ViewStatusInfo(Works&, const TrxParams&) {}
void ViewStatusTX(Works&) {}

}  // namespace varno
