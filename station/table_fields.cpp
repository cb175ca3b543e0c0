/*
 * Maps a frequency onto the band table by a linear scan, and onto the antenna table by a scan that
 * antennaRowFor runs under antTabMutex, returning a copy of the row.
 */
#include "station/table_fields.h"

#include <algorithm>

namespace varno {

int SearchBandRow(const TableFields& tables, uint32_t f) {
  const std::vector<BandRow>& t = tables.bandTab;
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i].fStart <= f && f < t[i + 1].fStart) return static_cast<int>(i);
  return -1;
}

int antennaRowIndexFor(const TableFields& tables, int64_t f) {
  // The count is clamped to the array, so an antRows above 11 never reads past antTab.
  const int rows = std::min(tables.antRows.load(), kAntennaRows);
  for (int i = 0; i < rows; ++i)
    if (tables.antTab[i].fStart <= f && f <= tables.antTab[i].fStop) return i;
  return -1;
}

int antennaRowFor(const TableFields& tables, int64_t f, AntennaRow& row) {
  std::lock_guard<std::mutex> lock(tables.antTabMutex);
  const int i = antennaRowIndexFor(tables, f);
  if (i >= 0) row = tables.antTab[i];
  return i;
}

}  // namespace varno
