#pragma once
// The station record: one object, owned by main for the life of the process,
// handed by reference to every worker. Each subsystem declares its own group
// of fields; the record joins them so that every field keeps its plain name
// (works.cmdRing, works.freq, works.fb ...). Fields that one thread writes and
// others read are atomics. The record is never copied.
#include <mutex>
#include <string>

#include "station/control_fields.h"
#include "station/link_fields.h"
#include "station/radio_fields.h"
#include "station/remote_fields.h"
#include "station/setup_record.h"
#include "station/station_fields.h"
#include "station/table_fields.h"
#include "station/tuner_fields.h"
#include "station/ui_fields.h"

namespace varno {

struct Works : StationFields, SetupMirrors, LinkFields, TableFields, TunerFields, UiFields, RemoteFields,
               RadioFields, ControlFields {
  Works() = default;
  Works(const Works&) = delete;
  Works& operator=(const Works&) = delete;
};

// works.dateTime, read under its lock: the supervisor rewrites it each second
// while the link's temperature log and the views read it.
inline std::string dateTimeCopy(const Works& works) {
  std::lock_guard<std::mutex> lock(works.dateTimeMutex);
  return works.dateTime;
}

}  // namespace varno
