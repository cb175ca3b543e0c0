#pragma once
// The station record of a fuzz target: built once, with the transceiver
// record, its lock and the plot buffers, and the trace kept off standard error.
#include <mutex>

#include "platform/log.h"
#include "radio/trx_params.h"
#include "station/works.h"

inline varno::Works& fuzzStation() {
  static varno::Works* works = [] {
    varno::plat::setTraceToStderr(false);
    auto* w = new varno::Works;
    w->trxMutex = new std::mutex;
    w->trxParams = new varno::TrxParams;
    w->plotBufs = new varno::PlotBuffers;
    return w;
  }();
  return *works;
}
