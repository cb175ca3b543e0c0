#pragma once
// The setup file /opt/set/setup.txt: one "Key: value" line per setting. The
// setup record holds each value as fixed-width text; most numeric settings are
// also mirrored into typed station-record fields, which the rest of the
// station reads.
#include <cstddef>
#include <string>
#include <string_view>

#include "station/setup_record.h"

namespace varno {

struct Works;

// Builds the default record (and resets the InitGlobalVar defaults).
void initSetup(Works& works);
// initSetup, then reads the file; a missing file is created from the defaults.
void readSetup(Works& works);
// Formats the mirrors back into the record and rewrites the whole file.
void writeSetup(Works& works);

// The file's lines applied to the record and the mirrors (what readSetup does
// after initSetup, without the listing).
void applySetupText(Works& works, std::string_view text);
// Formats the mirrors back into the record and returns the file's contents.
std::string setupFileText(Works& works);

// The file's 70 keys in file order (for listings and tests).
constexpr size_t kSetupKeyCount = 70;
const char* setupKeyName(size_t index);

}  // namespace varno
