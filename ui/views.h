#pragma once
// The information page and the transmit marker.
namespace varno {
struct Works;
struct TrxParams;
// The full-screen information page (status screen), with the transceiver's parameters.
void ViewStatusInfo(Works& works, const TrxParams& params);
// The "TX" marker while the amplifier transmits.
void ViewStatusTX(Works& works);
}  // namespace varno
