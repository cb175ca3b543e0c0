#pragma once
// Station-record fields of the control port.
#include <atomic>
#include <cstdint>

namespace varno {

struct ControlFields {
  // A frequency a control client gave in work mode 0 ("F"), in use until the
  // amplifier measures another: the low 32 bits hold it in Hz, the high 32
  // bits the amplifier's measured frequency when it was given. 0: none.
  std::atomic<uint64_t> givenFreq{0};
};

}  // namespace varno
