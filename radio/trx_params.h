#pragma once
// The transceiver parameter record filled from the EXT IO link: 52 signed
// 32-bit fields, guarded by works.trxMutex.
#include <cstdint>

namespace varno {

constexpr int kTrxParamCount = 52;
constexpr int kTrxFreq = 3;  // the active frequency in Hz
constexpr int kTrxLp = 39;   // the receiver's LP switch: >= 1 on

struct TrxParams {
  int32_t values[kTrxParamCount] = {};
};

}  // namespace varno
