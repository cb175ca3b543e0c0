#pragma once
// Station-record fields of the band, filter, bank and antenna tables.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace varno {

// One row of the band table (/opt/set/config.txt).
struct BandRow {
  uint32_t fStart = 0;  // Hz; also the upper bound of the previous row
  uint32_t fStop = 0;   // Hz; kept and printed, not used by any lookup
  float kFwd = 0;       // watts per (raw count)^2
  float kRefl = 0;
  float kPwin = 0;
  float kDir = 0;       // directivity correction, fraction of the forward power
  float thPwin = 0;     // protection thresholds: W, A, W, W
  float thCurrent = 0;
  float thRefl = 0;
  float thFwd = 0;
  int32_t tuneparL[5] = {};  // start points of the automatic tuner
  int32_t tuneparC[5] = {};
  int32_t step = 0;
};

constexpr int kFilterRows = 8;

// One low-pass filter; the row number is the filter relay.
struct FilterRow {
  std::atomic<int32_t> fStart{0};
  std::atomic<int32_t> fStop{0};
  std::atomic<uint8_t> enabled{0};  // 1 = may be chosen
};

constexpr int kAntennaRows = 11;

// One band of a bank's antenna table.
struct AntennaRow {
  char name[8] = {};
  int32_t fStart = 0;
  int32_t fStop = 0;
  uint8_t operate = 0;
  uint8_t antenna = 0;
  uint8_t tunerBypass = 0;
  uint8_t att = 0;
  float value = 0;
};

struct TableFields {
  std::atomic<uint32_t> freq{0};      // operating frequency, Hz
  std::atomic<uint32_t> lastFreq{0};  // frequency the switching last acted on
  std::atomic<int> bandIdx{0};        // band row last sent to the amplifier, -1 none
  // Protection thresholds of the band row, as 12-bit converter counts.
  std::atomic<int> thrPwin{0};
  std::atomic<int> thrFwd{0};
  std::atomic<int> thrRefl{0};
  std::atomic<int> thrCurrent{0};
  std::atomic<int> antCfgIdx{0};    // -1 forces the band/antenna evaluation
  std::atomic<int> modeWorkIdx{0};  // work mode of the current bank, -1 unknown

  // Band table: filled before the workers start, read-only afterwards.
  std::vector<BandRow> bandTab;
  int bandRows = 0;  // rows of bandTab, 0 when there is no table

  // Receive filter table.
  FilterRow filterTab[kFilterRows];
  std::atomic<uint8_t> filterMask{0};  // bit of the active filter
  std::atomic<int> filterSel{0};       // row selected in the filter menu

  // Antenna table of the current bank. Keys and remote commands rewrite it
  // while the supervisor reads it: both under antTabMutex (see tables/banks.h).
  AntennaRow antTab[kAntennaRows];
  std::atomic<int> antRows{0};
  mutable std::mutex antTabMutex;

  // Selections of the bank menus.
  std::atomic<int> antRowSel{0};  // antenna table row being edited
  std::atomic<int> saveBank{0};   // where a manual store goes
  std::atomic<int> saveAnt{0};
  std::atomic<int> copyFrom{0};
  std::atomic<int> copyTo{0};
  std::atomic<int> resetBank{0};  // maxBank stands for every bank
};

// The band row containing f: the first row whose fStart <= f below the next
// row's fStart. The last row only closes the range; -1 when no row contains f.
int SearchBandRow(const TableFields& tables, uint32_t f);
// Index of the first antenna-table row whose range holds f, -1 when none; the
// caller holds antTabMutex.
int antennaRowIndexFor(const TableFields& tables, int64_t f);
// The first antenna-table row whose range holds f, copied under the table's
// lock; -1 when none.
int antennaRowFor(const TableFields& tables, int64_t f, AntennaRow& row);

}  // namespace varno
