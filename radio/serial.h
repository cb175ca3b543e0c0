#pragma once
// The EXT IO serial link to the ZOL transceiver.
namespace varno {
struct Works;
struct TrxParams;
void Serial(Works& works);
// Copies the transceiver parameter record under trxMutex.
void getParameters(Works& works, TrxParams& copy);
}  // namespace varno
