#pragma once
#include <cstdint>

// The EXT IO serial link to the ZOL transceiver.
namespace varno {
struct Works;
struct TrxParams;
void Serial(Works& works);
// Copies the transceiver parameter record under trxMutex.
void getParameters(Works& works, TrxParams& copy);
// Fills the parameter record under trxMutex from a received parameter payload.
void storeParameters(Works& works, int length, const uint8_t* payload);
}  // namespace varno
