// The band configuration and filter tables: reading, lookups, thresholds,
// filter choice and writing the filter file back.
#include <gtest/gtest.h>

#include <string>

#include "link/command_ring.h"
#include "link/metering.h"
#include "platform/log.h"
#include "station/works.h"
#include "tables/band_table.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

// Three bands and the row that closes the last one. Calibration: 100 W at
// count 1000 (forward), 25 W at 1000 (reflected), 4 W at 1000 (input).
const char* const kConfig =
    "; comment\n"
    "3500000 4000000 100 1000 25 1000 4 1000 -0.01 1 14.05 4 100 1 2 3 4 5 6 7 8 9 10 11\r\n"
    "0x6ACFC0 7300000 100 1000 25 1000 4 1000 0 16 7.025 1 400 20 21 22 23 24 25 26 27 28 29 5\n"
    "14000000 14350000 100 1000 0 1000 4 1000 0 1 1 1 1\n"
    "21000000 21450000\n";

// Each test starts from kConfig, written to the simulated station's config file and read back as
// four rows (the last only closes the third band), with the command ring emptied so queued() sees
// only what the test itself causes.
class BandTable : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(station.host("/opt/set/config.txt"), kConfig);
    ASSERT_EQ(ReadConfigFile(w), 4);
    cmdRingClear(w);
  }
  // Commands queued since the last call.
  std::vector<int> queued() {
    // Pops until the ring is empty, so a second call returns only commands queued after the first.
    std::vector<int> cmds;
    while (!cmdRingEmpty(w)) cmds.push_back(cmdRingPop(w));
    return cmds;
  }
  SimStation station;
  Works& w = station.works();
};

TEST_F(BandTable, RowsAreParsedLikeTheFile) {
  const BandRow& r0 = w.bandTab[0];
  EXPECT_EQ(r0.fStart, 3500000u);
  EXPECT_EQ(r0.fStop, 4000000u);
  // A coefficient is watts over count squared: 100 W at count 1000 gives 100 / 1e6 = 1e-4.
  EXPECT_FLOAT_EQ(r0.kFwd, 100.0f / (1000.0f * 1000.0f));
  EXPECT_FLOAT_EQ(r0.kRefl, 25e-6f);
  EXPECT_FLOAT_EQ(r0.kPwin, 4e-6f);
  EXPECT_FLOAT_EQ(r0.kDir, -0.01f);
  EXPECT_EQ(r0.tuneparL[0], 1);
  EXPECT_EQ(r0.tuneparC[4], 10);
  EXPECT_EQ(r0.step, 11);
  // 0x6ACFC0 is 7000000.
  EXPECT_EQ(w.bandTab[1].fStart, 7000000u);  // hexadecimal accepted
  // Only NaN compares unequal to itself, so this checks that the closing row's forward coefficient
  // came out as 0 / 0.
  EXPECT_EQ(w.bandTab[3].kFwd != w.bandTab[3].kFwd, true);  // missing columns: 0 / 0
}

TEST_F(BandTable, RowLookupEdges) {
  struct Case {
    uint32_t f;
    int row;
  } const cases[] = {{3499999, -1}, {3500000, 0}, {6999999, 0},  {7000000, 1},
                     {13999999, 1}, {14000000, 2}, {20999999, 2}, {21000000, -1}, {60000000, -1}};
  for (const Case& c : cases) EXPECT_EQ(SearchBandRow(w, c.f), c.row) << c.f;
}

TEST_F(BandTable, CalibrationCoefficientForTheFrequency) {
  w.freq = 3600000;
  EXPECT_FLOAT_EQ(SearchK(w, 0), 1e-4f);
  EXPECT_FLOAT_EQ(SearchK(w, 1), 25e-6f);
  EXPECT_FLOAT_EQ(SearchK(w, 2), 4e-6f);
  EXPECT_FLOAT_EQ(SearchK(w, 3), -0.01f);
  // An index past the four coefficients gives 1.0, as does a frequency with no row.
  EXPECT_FLOAT_EQ(SearchK(w, 7), 1.0f);
  w.freq = 21000000;  // the closing row is never selected
  EXPECT_FLOAT_EQ(SearchK(w, 0), 1.0f);
}

TEST_F(BandTable, ThresholdsAreSentOncePerBand) {
  w.bandIdx = -1;
  w.freq = 3600000;
  // bandIdx -1 means no band has been sent yet, so this first call always queues one command 22
  // and records row 0.
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(queued(), std::vector<int>{22});
  EXPECT_EQ(w.bandIdx, 0);
  EXPECT_EQ(w.thrPwin, 500);     // sqrt(1 / 4e-6)
  EXPECT_EQ(w.thrCurrent, 4095);  // 14.05 A: full scale, limited
  EXPECT_EQ(w.thrRefl, 400);     // sqrt(4 / 25e-6)
  EXPECT_EQ(w.thrFwd, 1000);     // sqrt(100 / 1e-4)

  w.freq = 3700000;  // same band
  SearchCambioSoglie_TS(w);
  EXPECT_TRUE(queued().empty());

  w.freq = 7100000;
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(queued(), std::vector<int>{22});
  // Row 1 worked through: sqrt(16 / 4e-6) = 2000 for input, 7.025 A is half of the 14.05 A full
  // scale, so 2048; sqrt(1 / 25e-6) = 200 reflected; sqrt(400 / 1e-4) = 2000 forward.
  EXPECT_EQ(w.thrPwin, 2000);
  EXPECT_EQ(w.thrCurrent, 2048);
  EXPECT_EQ(w.thrRefl, 200);
  EXPECT_EQ(w.thrFwd, 2000);

  w.freq = 14100000;  // reflected coefficient 0: the limit
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(w.thrRefl, 4095);

  w.freq = 30000000;  // no row: nothing changes
  SearchCambioSoglie_TS(w);
  // The single command is the one queued at 14.1 MHz; the call at 30 MHz queued nothing and left
  // bandIdx on row 2.
  EXPECT_TRUE(queued().size() == 1u);
  EXPECT_EQ(w.bandIdx, 2);
}

TEST_F(BandTable, BrokenRowGivesTheLimitNotGarbage) {
  // Row columns: forward 0 W at count 0, reflected 1 W at count 0, input 0 W at count 0, direction
  // 0, then limits nan input, -5 A, 1 W reflected, 1 W forward.
  writeFile(station.host("/opt/set/config.txt"), "1000000 2000000 0 0 1 0 0 0 0 nan -5 1 1\n3000000\n");
  ReadConfigFile(w);
  w.bandIdx = -1;
  w.freq = 1500000;
  plat::LogCapture log;
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(w.thrFwd, 4095);      // 0 / 0 coefficient
  EXPECT_EQ(w.thrRefl, 0);        // 1 W over an infinite coefficient
  EXPECT_EQ(w.thrPwin, 4095);     // nan threshold
  EXPECT_EQ(w.thrCurrent, 0);     // negative current
  EXPECT_TRUE(log.contains("threshold can't be computed"));
}

TEST_F(BandTable, WithoutATableTheDefaultsAreSentOnce) {
  // nullptr stands for a deleted config file; the other case is a file with comment lines only.
  // Both read zero rows and fall back to the built-in coefficients.
  for (const char* contents : {static_cast<const char*>(nullptr), ";only\n;comments\n"}) {
    if (contents)
      writeFile(station.host("/opt/set/config.txt"), contents);
    else
      std::filesystem::remove(station.host("/opt/set/config.txt"));
    EXPECT_EQ(ReadConfigFile(w), 0);
    EXPECT_FLOAT_EQ(SearchK(w, 0), 5.15657894e-06f);
    EXPECT_FLOAT_EQ(SearchK(w, 3), -0.007f);
    w.bandIdx = -1;
    w.thrPwin = 1;
    SearchCambioSoglie_TS(w);
    // The second call queues nothing, so the defaults act as one band that is sent only once.
    SearchCambioSoglie_TS(w);
    EXPECT_EQ(queued(), std::vector<int>{22});
    EXPECT_EQ(w.thrPwin, 4095);
    EXPECT_EQ(w.thrRefl, 1500);
    EXPECT_EQ(w.thrCurrent, 3700);
  }
}

// The blank line still counts as a row, so the table has three rows and the middle one is all
// zeros.
TEST_F(BandTable, EmptyLineIsARowOfZeros) {
  writeFile(station.host("/opt/set/config.txt"), "1000000 2000000 1 1\n\n3000000\n");
  ASSERT_EQ(ReadConfigFile(w), 3);
  EXPECT_EQ(w.bandTab[1].fStart, 0u);
  EXPECT_EQ(w.bandTab[1].step, 0);
}

const char* const kFilters =
    ";header\n"
    "1000000 2000000 1\n"
    "1500000 3000000 1\n"
    "3000000 4000000 0\n"
    "0x4C4B40 6000000 1\n"
    "6000000 8000000 1\n"
    "8000000 9000000 1\n"
    "9000000 10000000 1\n"
    "0 54000000 1\n"
    "1 2 1\n";

TEST_F(BandTable, FilterChoice) {
  writeFile(station.host("/opt/set/filter.txt"), kFilters);
  // Only eight rows are read; row i drives bit i of filterMask, so 0x80 is the 0 to 54 MHz bypass
  // row.
  EXPECT_EQ(LoadTabFiltri(w), 8);  // the ninth data line is ignored
  struct Case {
    uint32_t f;
    uint8_t mask;
  } const cases[] = {
      {1800000, 0x01},   // overlap of rows 0 and 1: the lower row wins
      {2000000, 0x01},   // fStop included
      {2500000, 0x02},   //
      {3500000, 0x80},   // row 2 disabled: the bypass row
      {5000000, 0x08},   // hexadecimal start
      {6000000, 0x08},   // fStop of row 3 before fStart of row 4
      {60000000, 0x08},  // no row: unchanged
  };
  w.filterMask = 0;
  for (const Case& c : cases) {
    w.freq = c.f;
    SetFilterFromfreq(w);
    EXPECT_EQ(w.filterMask, c.mask) << c.f;
  }
  // The mask changes four times (0 to 0x01, then 0x02, 0x80, 0x08); 2000000 and 6000000 repeat the
  // mask already set and queue nothing.
  EXPECT_EQ(queued(), std::vector<int>(4, 28));  // one filter command per change of mask
}

TEST_F(BandTable, MissingFilterFileDisablesEveryFilter) {
  std::filesystem::remove(station.host("/opt/set/filter.txt"));
  w.filterTab[3].enabled = 1;
  EXPECT_EQ(LoadTabFiltri(w), 0);
  w.filterMask = 0x10;
  w.freq = 14000000;
  SetFilterFromfreq(w);
  // With no file no row is enabled, so the mask keeps its value and no command 28 is queued.
  EXPECT_EQ(w.filterMask, 0x10);
  EXPECT_TRUE(queued().empty());
}

TEST_F(BandTable, SavingWritesTheHeaderAndEightRowsInsideARemount) {
  writeFile(station.host("/opt/set/filter.txt"), "100 200 1\n300 400 0\n");
  LoadTabFiltri(w);
  w.filterSel = 1;
  w.freq = 350;
  // Enables the selected row 1, which was read as disabled, and saves the table; 350 Hz now falls
  // in row 1, so the mask becomes 0x02.
  EnDisFilter(w, 1);
  EXPECT_EQ(w.filterMask, 0x02);
  const std::vector<std::string> lines = splitLines(readFile(station.host("/opt/set/filter.txt")));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0],
            ";Fstart(hz)\tFstop         enabled   : 1= abilitata, l'ordine delle righe corrisponde al filtro di "
            "attivazione   j23 ultimo by pass (0 ,54000000)  verso esterno");
  EXPECT_EQ(lines[1], "100\t\t200\t\t1 ");
  EXPECT_EQ(lines[2], "300\t\t400\t\t1 ");
  // Rows the file did not supply are written as zeros, so the file always holds the header plus
  // eight rows.
  EXPECT_EQ(lines[8], "0\t\t0\t\t0 ");
  const std::vector<std::string> cmds = station.sim().shell().commands();
  ASSERT_GE(cmds.size(), 2u);
  // The write happens between a remount read-write and a remount read-only, and these are the last
  // two shell commands run.
  EXPECT_EQ(cmds[cmds.size() - 2], "mount -o remount defaults,rw /opt/set");
  EXPECT_EQ(cmds.back(), "mount -v -n -o remount -r /opt/set");

  // The file written reads back as the same table into a station that never had it.
  Works again;
  LoadTabFiltri(again);
  for (int i = 0; i < kFilterRows; ++i) {
    EXPECT_EQ(again.filterTab[i].fStart, w.filterTab[i].fStart) << "row " << i;
    EXPECT_EQ(again.filterTab[i].fStop, w.filterTab[i].fStop) << "row " << i;
    EXPECT_EQ(again.filterTab[i].enabled, w.filterTab[i].enabled) << "row " << i;
  }
  EXPECT_EQ(again.filterTab[1].enabled, 1);
}

TEST_F(BandTable, FailedRemountWritesNothing) {
  writeFile(station.host("/opt/set/filter.txt"), "100 200 1\n");
  LoadTabFiltri(w);
  // A nonzero result for the read-write remount makes the save return -1 before anything is
  // written, so the file keeps its old contents.
  station.sim().shell().setResult("mount -o remount defaults,rw", 1);
  plat::LogCapture log;
  EXPECT_EQ(SaveTabFiltri(w), -1);
  EXPECT_TRUE(log.contains("can't mount rw /opt/set/ error", plat::LogLevel::Err));
  EXPECT_EQ(readFile(station.host("/opt/set/filter.txt")), "100 200 1\n");
}

}  // namespace
}  // namespace varno::test
