#pragma once
// The transceiver parameter record filled from the EXT IO link: 52 signed
// 32-bit fields, guarded by works.trxMutex. Fields without a name here are the
// transceiver's own; they are stored and forwarded as they come.
#include <cstdint>

namespace varno {

constexpr int kTrxParamCount = 52;

// Fields that the station reads.
constexpr int kTrxVfoSel = 1;   // which frequency slot is active
constexpr int kTrxFreq = 3;     // the active frequency in Hz
constexpr int kTrxTx = 10;      // 1 while the transceiver transmits
constexpr int kTrxMode = 13;    // operating mode (4 and 6: the CW pitch shifts the spectrum)
constexpr int kTrxVolSel = 17;  // which volume the volume byte sets
constexpr int kTrxSquelch = 23;
constexpr int kTrxNr = 29;
constexpr int kTrxNb = 30;
constexpr int kTrxAtt = 38;
constexpr int kTrxLp = 39;     // the receiver's LP switch: >= 1 on
constexpr int kTrxAn = 40;      // the amplifier's operate request
constexpr int kTrxVolume = 42;  // 43 auxiliary, 44 side tone
constexpr int kTrxPitch = 45;   // CW pitch, Hz
constexpr int kTrxLevel = 46;
constexpr int kTrxOffset = 47;  // receive offset, Hz

struct TrxParams {
  int32_t values[kTrxParamCount] = {};
};

}  // namespace varno
