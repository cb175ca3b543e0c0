/*
 * Loads the band configuration and receive filter tables from their text files and maps the
 * operating frequency onto them. ReadConfigFile rebuilds bandTab from the data lines, turning each
 * power and count column pair into a coefficient. SearchCambioSoglie_TS looks up the band row of
 * freq and converts its watt and ampere thresholds into 12-bit counts, which it queues as a
 * thresholds command. SetFilterFromfreq queues a filter command only when the chosen filter
 * changes. EnDisFilter edits one filter row, reselects and rewrites filter.txt.
 */
#include "tables/band_table.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "link/command_ring.h"
#include "link/commands.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "station/settings_files.h"
#include "station/works.h"
#include "tables/table_lines.h"

namespace varno {

using plat::logErr;
using plat::trace;

namespace {

constexpr const char* kConfigFile = "/opt/set/config.txt";
constexpr const char* kFilterFile = "/opt/set/filter.txt";
constexpr size_t kConfigLineMax = 255;
constexpr size_t kFilterLineMax = 511;

constexpr const char* kFilterHeader =
    ";Fstart(hz)\tFstop         enabled   : 1= abilitata, l'ordine delle righe corrisponde al filtro di attivazione   j23 ultimo by pass (0 ,54000000)  verso esterno\n";

// Thresholds sent when there is no band table (converter counts).
constexpr int kDefaultThrPwin = 4095;
constexpr int kDefaultThrFwd = 4095;
constexpr int kDefaultThrRefl = 1500;
constexpr int kDefaultThrCurrent = 3700;
constexpr int kCountLimit = 4095;
constexpr double kCurrentFullScaleA = 14.05;

// The white-space separated columns of a line; a missing column reads as "".
class Columns {
 public:
  // Spaces and tabs both separate columns, and runs of them collapse. For example,
  // "7000000\t\t7300000" gives two columns, not three.
  explicit Columns(const std::string& line) {
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > start) cols_.push_back(line.substr(start, i - start));
    }
  }
  const char* operator[](size_t i) const { return i < cols_.size() ? cols_[i].c_str() : ""; }
  // Base 0 means "0x" reads as hex and a leading 0 as octal; a missing column reads as 0.
  uint32_t hz(size_t i) const { return static_cast<uint32_t>(std::strtoul((*this)[i], nullptr, 0)); }
  float real(size_t i) const { return std::strtof((*this)[i], nullptr); }
  int32_t integer(size_t i) const { return static_cast<int32_t>(std::strtol((*this)[i], nullptr, 10)); }

 private:
  std::vector<std::string> cols_;
};

// Watts per squared count from a power P read as the count N.
float coefficient(float p, float n) { return p / (n * n); }

// A threshold as a 12-bit converter count: truncated, at most 4095. A value
// that cannot be computed (a broken table row) gives the limit.
int thresholdCount(double value, const char* name, int row) {
  // For example, 0/0 (a zero threshold over a zero coefficient) gives NaN through the square root.
  if (std::isnan(value)) {
    logErr("band row %d: %s threshold can't be computed, using %d", row, name, kCountLimit);
    return kCountLimit;
  }
  // A positive threshold over a zero coefficient gives infinity, which lands here as 4095.
  if (value >= kCountLimit) return kCountLimit;
  // Truncates, so 1581.1 gives 1581; negative values clamp to 0.
  return value <= 0 ? 0 : static_cast<int>(value);
}

// pwinP and pwinN are the raw input-power columns, printed because kPwin alone hides them.
void printBandRow(const BandRow& r, float pwinP, float pwinN) {
  trace("->%u,%u,%02.07f,%02.07f,%02.07f,%02.07f (%02.02f,%02.02f) Soglie: PWIN %02.01f, Corrente: %02.01f, "
        "REFL: %02.01f, FWD: %02.01f\n",
        r.fStart, r.fStop, r.kFwd, r.kRefl, r.kPwin, r.kDir, pwinP, pwinN, r.thPwin, r.thCurrent, r.thRefl,
        r.thFwd);
  trace("\ttunepar: %d %d, %d %d, %d %d, %d %d, %d %d, step:%d\n", r.tuneparL[0], r.tuneparC[0], r.tuneparL[1],
        r.tuneparC[1], r.tuneparL[2], r.tuneparC[2], r.tuneparL[3], r.tuneparC[3], r.tuneparL[4], r.tuneparC[4],
        r.step);
}

// The counts and the row are stored in the record before the command is queued, since only the
// command code and the record are passed.
void queueThresholds(Works& w, int pwin, int fwd, int refl, int current, int row) {
  w.thrPwin = pwin;
  w.thrFwd = fwd;
  w.thrRefl = refl;
  w.thrCurrent = current;
  w.bandIdx = row;
  IncPNTIn_CMDLinear(kCmdThresholds, w);
}

}  // namespace

// Clears the table first, so a missing file leaves bandRows 0 and SearchCambioSoglie_TS falls back
// to the default thresholds.
int ReadConfigFile(Works& works) {
  works.bandRows = 0;
  works.bandTab.clear();
  std::ifstream in(plat::hostPath(kConfigFile));
  if (!in) {
    trace("Config File not FOUND!!");
    logErr("can't open %s", kConfigFile);
    return 0;
  }
  const std::vector<std::string> lines = readDataLines(in, kConfigFile, kConfigLineMax);
  trace("N row Config File %d \n", static_cast<int>(lines.size()));

  std::vector<BandRow> table;
  table.reserve(lines.size());
  for (const std::string& line : lines) {
    const Columns c(line);
    BandRow r;
    r.fStart = c.hz(0);
    r.fStop = c.hz(1);
    // Each pair is a power in watts and the count read at it. For example, 100 W at count 500
    // gives 100/250000 = 0.0004 W per count².
    r.kFwd = coefficient(c.real(2), c.real(3));
    r.kRefl = coefficient(c.real(4), c.real(5));
    r.kPwin = coefficient(c.real(6), c.real(7));
    r.kDir = c.real(8);
    r.thPwin = c.real(9);
    r.thCurrent = c.real(10);
    r.thRefl = c.real(11);
    r.thFwd = c.real(12);
    // Columns 13 to 22 alternate the L and C start points of the five tuner start points; column
    // 23 is the step.
    for (size_t k = 0; k < 5; ++k) {
      r.tuneparL[k] = c.integer(13 + 2 * k);
      r.tuneparC[k] = c.integer(14 + 2 * k);
    }
    r.step = c.integer(23);
    printBandRow(r, c.real(6), c.real(7));
    table.push_back(r);
  }
  // The table is built aside and moved in whole, and bandRows follows it.
  works.bandTab = std::move(table);
  works.bandRows = static_cast<int>(works.bandTab.size());
  return works.bandRows;
}

void SearchCambioSoglie_TS(Works& works) {
  const uint32_t f = works.freq;
  // Without a table or a frequency, the defaults are queued only while bandIdx is negative, so
  // they are sent once and not on every call.
  if (works.bandRows == 0 || f == 0) {
    if (works.bandIdx < 0)
      queueThresholds(works, kDefaultThrPwin, kDefaultThrFwd, kDefaultThrRefl, kDefaultThrCurrent, 0);
    return;
  }
  trace("Soglia TS (freq %ld):\n", static_cast<long>(f));
  const int i = SearchBandRow(works, f);
  // No row, or the row already sent, queues nothing.
  if (i < 0 || i == works.bandIdx) return;
  const BandRow& r = works.bandTab[static_cast<size_t>(i)];
  // Power is k·N², so N = sqrt(W/k); 1000 W with kFwd 0.0004 gives 1581 counts. For current, 4096
  // counts span 14.05 A, so 10 A gives 2915.
  queueThresholds(works, thresholdCount(std::sqrt(double(r.thPwin) / double(r.kPwin)), "input power", i),
                  thresholdCount(std::sqrt(double(r.thFwd) / double(r.kFwd)), "forward", i),
                  thresholdCount(std::sqrt(double(r.thRefl) / double(r.kRefl)), "reflected", i),
                  thresholdCount(double(r.thCurrent) * 4096 / kCurrentFullScaleA, "current", i), i);
}

void SetFilterFromfreq(Works& works) {
  // Widened to 64 bits for the comparisons with the int32 edges. The edges are inclusive and the
  // first enabled match wins; with no match the mask stays as it is.
  const int64_t f = works.freq;
  for (int i = 0; i < kFilterRows; ++i) {
    const FilterRow& row = works.filterTab[i];
    if (row.enabled != 1 || f < row.fStart || f > row.fStop) continue;
    // Row i is bit i; for example, row 2 gives 0x04.
    const uint8_t mask = static_cast<uint8_t>(1u << i);
    if (mask == works.filterMask) return;
    works.filterMask = mask;
    IncPNTIn_CMDLinear(kCmdFilter, works);
    trace(">>>>>>>>>>>>>>> SET FILTER: %i!!\n", i + 1);
    return;
  }
}

int LoadTabFiltri(Works& works) {
  // Every row is disabled first, so rows beyond the file's lines can't be chosen; their ranges
  // keep their old values.
  for (FilterRow& row : works.filterTab) row.enabled = 0;
  std::ifstream in(plat::hostPath(kFilterFile));
  if (!in) {
    trace("Filter File not FOUND!!\n");
    return 0;
  }
  const std::vector<std::string> lines = readDataLines(in, kFilterFile, kFilterLineMax);
  int n = 0;
  for (const std::string& line : lines) {
    // At most 8 lines are used and the rest are ignored.
    if (n == kFilterRows) break;
    const Columns c(line);
    FilterRow& row = works.filterTab[n];
    row.fStart = static_cast<int32_t>(c.hz(0));
    row.fStop = static_cast<int32_t>(c.hz(1));
    // Only exactly 1 counts as enabled in SetFilterFromfreq; any other value read here disables
    // the row.
    row.enabled = static_cast<uint8_t>(c.integer(2));
    trace("Filter %i %ld,%ld,%x\n", n, static_cast<long>(row.fStart.load()), static_cast<long>(row.fStop.load()),
          row.enabled.load());
    ++n;
  }
  return n;
}

int SaveTabFiltri(Works& works) {
  trace("SaveTabFiltri \n");
  std::string contents = kFilterHeader;
  // All 8 rows are written, disabled ones included, so a reload gives back the same table.
  for (const FilterRow& row : works.filterTab) {
    char line[64];
    std::snprintf(line, sizeof line, "%ld\t\t%ld\t\t%i \n", static_cast<long>(row.fStart.load()),
                  static_cast<long>(row.fStop.load()), row.enabled.load());
    contents += line;
  }
  return writeSettingsFile(kFilterFile, contents);
}

void EnDisFilter(Works& works, int value) {
  const int sel = works.filterSel;
  // filterSel comes from the filter menu and indexes the fixed array, so it is checked before use.
  if (sel < 0 || sel >= kFilterRows) {
    logErr("filter row %d does not exist", sel);
    return;
  }
  works.filterTab[sel].enabled = static_cast<uint8_t>(value);
  // Reselects against the edited table before saving.
  SetFilterFromfreq(works);
  SaveTabFiltri(works);
}

}  // namespace varno
