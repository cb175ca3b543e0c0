#pragma once
// Station-record fields of the transceiver interfaces that the supervisor
// reads: the serial CAT frequency and mode, and the transmit hold-off that the
// EXT IO link sets after stopping a carrier.
#include <atomic>
#include <cstdint>

namespace varno {

struct RadioFields {
  std::atomic<int32_t> catSerFreq{0};  // Hz, decoded from the FT-817 answer
  std::atomic<uint8_t> modeCat{0};     // FT-817 mode byte as received
  std::atomic<int> txHoldoff{0};       // supervisor ticks before a carrier may start a tune
};

}  // namespace varno
