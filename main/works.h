#pragma once
// The station record: one object, owned by main for the life of the process,
// handed by reference to every worker. Each subsystem declares its own group
// of fields; the record joins them so that every field keeps its plain name
// (works.cmdRing, works.freq, works.fb ...). Fields that one thread writes and
// others read are atomics. The record is never copied.
#include "control/control_fields.h"
#include "link/link_fields.h"
#include "main/setup.h"
#include "main/station_fields.h"
#include "radio/radio_fields.h"
#include "remote/remote_fields.h"
#include "tables/table_fields.h"
#include "tuner/tuner_fields.h"
#include "ui/ui_fields.h"

namespace varno {

struct Works : StationFields, SetupMirrors, LinkFields, TableFields, TunerFields, UiFields, RemoteFields,
               RadioFields, ControlFields {
  Works() = default;
  Works(const Works&) = delete;
  Works& operator=(const Works&) = delete;
};

}  // namespace varno
