// libFuzzer target: the micro's reply decoder on arbitrary frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "link/command_ring.h"
#include "link/linear.h"
#include "link/replies.h"
#include "platform/log.h"
#include "station/works.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static varno::Works* works = [] {
    varno::plat::setTraceToStderr(false);
    auto* w = new varno::Works;
    w->enablePwrPeak = 1;
    return w;
  }();
  varno::Works& w = *works;
  // The first byte picks the tuning phase, so every next-command branch is reached.
  if (size > 0) {
    w.tunePhase = data[0] & 0x03;
    ++data;
    --size;
  }
  std::vector<char> text(data, data + size);  // exactly the frame: reads past it are caught
  varno::linearProcessStatus = varno::kLinkWaitReply;
  varno::DecodeCatCmd(w, text.data(), text.size() + 2);
  char status[varno::kStatusTextSize];
  varno::CreaBufferDiStato(w, status);
  varno::cmdRingClear(w);
  return 0;
}
