// Tune memories: the slot grid, the nearest stored slot, what a frequency
// change sends to the tuner, and the tune files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/command_ring.h"
#include "platform/log.h"
#include "station/works.h"
#include "tests/support/files_alone_fixture.h"
#include "tests/support/test_support.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace varno::test {
namespace {

// Builds an entry marked valid with the given mode and the L and C values, in the field order
// {valid, mode, L, C}.
TuneMemEntry stored(uint8_t mode, uint16_t l, uint16_t c) { return {1, mode, l, c}; }

TEST(TuneSlots, GridHasItsSegmentsAndSlotCount) {
  int slots = 0;
  // The bound stops at k + 1 < kAtuSteps because each segment ends at the next entry's frequency.
  // The last entry only closes the grid, which the step of -1 checked below marks.
  for (int k = 0; k + 1 < kAtuSteps; ++k) {
    const uint32_t width = tabAtuStep[k + 1].freq - tabAtuStep[k].freq;
    EXPECT_EQ(width % tabAtuStep[k].step, 0u) << k;
    slots += static_cast<int>(width / tabAtuStep[k].step);
  }
  EXPECT_EQ(slots, kAtuGridSlots);
  EXPECT_EQ(tabAtuStep[kAtuSteps - 1].step, -1);
}

// AtuIdxSearch returns the slot and fills in the segment's start and end frequencies and its first
// and end slots. For 14070000 the segment 14000000 to 14350000 spans slots 3110 to 3145: 35 slots
// over 350000 Hz is a 10000 Hz step, and 70000 / 10000 = 7 gives 3117. Rounding is to the nearest
// slot, so 14075000 gives 3118.
TEST(TuneSlots, FrequencyToSlot) {
  struct Case {
    uint32_t freq;
    int slot, first, end;
    uint32_t segStart, segEnd;
  };
  const Case cases[] = {
      {0, 0, 0, 900, 0, 1800000},
      // the upper half of a segment's last slot is the next segment's first
      {1799999, 900, 0, 900, 0, 1800000},
      {1800000, 900, 900, 1000, 1800000, 2000000},
      {3600000, 1400, 1375, 1500, 3500000, 4000000},
      {7100000, 2120, 2100, 2160, 7000000, 7300000},
      {14070000, 3117, 3110, 3145, 14000000, 14350000},
      {14074999, 3117, 3110, 3145, 14000000, 14350000},
      {14075000, 3118, 3110, 3145, 14000000, 14350000},
      {28500000, 4115, 4095, 4163, 28000000, 29700000},
      // from 54 MHz up: the last segment, past its end
      {53999999, 4649, 4569, 4649, 50000000, 54000000},
      {54000000, 4649, 4569, 4649, 50000000, 54000000},
      {60000000, 4770, 4569, 4649, 50000000, 54000000},
  };
  // For 1799999 the segment 0 to 1800000 has 900 slots of 2000 Hz. 1799999 / 2000 rounds up to
  // 900, which is the next segment's first slot while the bounds stay those of the lower segment.
  for (const Case& c : cases) {
    uint32_t from = 0, to = 0;
    int first = -1, end = -1;
    EXPECT_EQ(AtuIdxSearch(c.freq, &from, &to, &first, &end), c.slot) << c.freq;
    EXPECT_EQ(first, c.first) << c.freq;
    EXPECT_EQ(end, c.end) << c.freq;
    EXPECT_EQ(from, c.segStart) << c.freq;
    EXPECT_EQ(to, c.segEnd) << c.freq;
  }
}

TEST(TuneSlots, SlotToFrequencyAtSegmentBoundaries) {
  struct Case {
    int slot;
    uint32_t freq;
  };
  const Case cases[] = {
      {0, 0},           {899, 1798000},   {900, 1800000},  {901, 1802000},   {1000, 2000000},
      {1375, 3500000},  {3110, 14000000}, {3117, 14070000}, {3145, 14350000}, {4569, 50000000},
      {4649, 54000000}, {4650, 54050000},
  };
  for (const Case& c : cases) EXPECT_EQ(AtuFreqfromIdx(c.slot), c.freq) << c.slot;
  // Every slot of the grid maps back to itself.
  for (int i = 0; i <= kAtuGridSlots; ++i)
    ASSERT_EQ(AtuIdxSearch(AtuFreqfromIdx(i), nullptr, nullptr, nullptr, nullptr), i) << i;
}

class TuneMemory : public ::testing::Test {
 protected:
  // The ring is cleared before each test, so drainCommandRing returns only what that test queued.
  void SetUp() override { cmdRingClear(w); }
  SimStation station;
  // This binds to the station's Works, and station must be declared first so it is built before
  // the reference.
  Works& w = station.works();
};

// Search runs only over the segment's slots 3110 to 3145, so 3150 is never taken. For 3144 it
// would win at a distance of 6 against 25 for 3119. At 3117, slots 3115 and 3119 are both 2 away,
// and the lower one is returned.
TEST_F(TuneMemory, NearestStoredSlotTakesTheLowerOnATie) {
  SaveTuneValsuTabRam(w, stored(1, 10, 10), 3115, 0);
  SaveTuneValsuTabRam(w, stored(1, 20, 20), 3119, 0);
  SaveTuneValsuTabRam(w, stored(1, 30, 30), 3150, 0);  // another segment
  struct Case {
    int slot, best;
  };
  for (const Case& c : {Case{3117, 3115}, Case{3118, 3119}, Case{3110, 3115}, Case{3144, 3119}})
    EXPECT_EQ(SearchBestTune(w, c.slot, 3110, 3145, 0), c.best) << c.slot;
  EXPECT_EQ(SearchBestTune(w, 3117, 3110, 3145, 1), -1);  // antenna 2 has none
  // For antenna 0, whose segment holds stored slots, the call returns 0. For antenna 2, whose
  // table is empty, it returns 1.
  EXPECT_EQ(EsisteTuneValInTabRam(w, 3117, 3110, 3145, 0), 0);
  EXPECT_EQ(EsisteTuneValInTabRam(w, 3117, 3110, 3145, 2), 1);
}

// Slots run from 0 to 4999 and antennas from 0 to 2. The writes to slot 5000, slot -1 and antenna
// 3 leave no trace. A search whose end, 6000, lies past the table still finds 4999.
TEST_F(TuneMemory, EntriesOutsideTheTableAreNeverStoredOrRead) {
  SaveTuneValsuTabRam(w, stored(3, 5, 6), 4999, 2);
  SaveTuneValsuTabRam(w, stored(1, 5, 6), 5000, 2);
  SaveTuneValsuTabRam(w, stored(1, 5, 6), -1, 2);
  SaveTuneValsuTabRam(w, stored(1, 5, 6), 10, 3);
  const TuneMemEntry last = LoadTuneValFromTabRam(w, 4999, 2);
  EXPECT_EQ(last.valid, 1);
  EXPECT_EQ(last.mode, 1);  // a stored mode 3 reads as 1
  for (int slot : {5000, -1, 60000}) EXPECT_EQ(LoadTuneValFromTabRam(w, slot, 2).valid, 0) << slot;
  EXPECT_EQ(LoadTuneValFromTabRam(w, 10, 3).valid, 0);
  EXPECT_EQ(SearchBestTune(w, 4999, 4900, 6000, 2), 4999);
}

// At 14070000 (slot 3117) with an empty table, argument 1 queues 40 and argument 0 queues 39. A
// stored entry in the same segment makes it queue 27 instead, an antenna with nothing stored falls
// back to 40, and a running tune queues nothing.
TEST_F(TuneMemory, FrequencyChangeLoadsClearsOrBypasses) {
  w.freq = 14070000;
  GestioneLoadTuneVal(w, 1);
  GestioneLoadTuneVal(w, 0);
  EXPECT_EQ(drainCommandRing(w), (std::vector<int>{40, 39}));
  SaveTuneValsuTabRam(w, stored(2, 70, 80), 3140, 0);  // same segment
  GestioneLoadTuneVal(w, 1);
  EXPECT_EQ(drainCommandRing(w), (std::vector<int>{27}));
  w.numAntenna = 1;
  GestioneLoadTuneVal(w, 1);
  EXPECT_EQ(drainCommandRing(w), (std::vector<int>{40}));
  w.numAntenna = 0;
  w.tunePhase = 1;  // a tune runs: nothing
  GestioneLoadTuneVal(w, 1);
  EXPECT_TRUE(drainCommandRing(w).empty());
}

TEST_F(TuneMemory, LoadFromMemoryTakesTheSlotOrItsNearestNeighbour) {
  plat::LogCapture log;
  SaveTuneValsuTabRam(w, stored(2, 70, 80), 3120, 0);
  w.freq = 14070000;  // slot 3117: the nearest stored is 3120
  w.tuneVal = kTuneBypassBit;
  LoadTuneFromMEM(w, 0);
  // The word is rebuilt from the nearest entry: mode 2 becomes the side A bit, the L and C fields
  // come from the entry, and the bypass bit is dropped.
  EXPECT_EQ(w.tuneVal, kTuneSideABit | inductorBits(70) | capacitorBits(80));
  EXPECT_EQ(w.tuneL, 70);
  EXPECT_EQ(w.tuneC, 80);
  EXPECT_EQ(w.tuneMode, 2);
  EXPECT_TRUE(log.contains(">>>>>>>>>>>>>>> MEMTUNE: load a Tune for 14070000 idx:3117 -> C 80 I 70!!\n"));

  log.clear();
  LoadTuneFromMEM(w, 0);  // already set: nothing printed
  EXPECT_FALSE(log.contains("MEMTUNE"));

  // Nothing stored for the antenna: the word stays, its fields are decoded.
  w.tuneVal = kTuneSideBBit | inductorBits(3) | capacitorBits(4);
  // With nothing stored for antenna 1, the word is left as it is. The fields are decoded from it,
  // and side B reads as mode 1.
  LoadTuneFromMEM(w, 1);
  EXPECT_EQ(w.tuneVal, kTuneSideBBit | inductorBits(3) | capacitorBits(4));
  EXPECT_EQ(w.tuneL, 3);
  EXPECT_EQ(w.tuneMode, 1);
}

TEST_F(TuneMemory, FileNamesByBankAndAntenna) {
  struct Case {
    int bank, antenna;
    const char* name;
  };
  // Antenna 0 to 2 becomes ant1 to ant3. Banks 0 and 20 both give the name without a bank suffix.
  const Case cases[] = {{0, 0, "/opt/set/atu_ant1.txt"},
                        {7, 1, "/opt/set/atu_ant2_b7.txt"},
                        {19, 2, "/opt/set/atu_ant3_b19.txt"},
                        {20, 0, "/opt/set/atu_ant1.txt"},
                        {1, 2, "/opt/set/atu_ant3_b1.txt"}};
  for (const Case& c : cases) EXPECT_EQ(atuFileName(c.bank, c.antenna), c.name);
}

TEST_F(TuneMemory, StoreWritesTheWholeTableThroughTheSettingsWriter) {
  SaveTuneValsuTabRam(w, stored(1, 9, 8), 900, 1);
  w.freq = 14070000;
  w.tuneVal = kTuneSideABit | inductorBits(120) | capacitorBits(511);
  // The current frequency's slot, 3117, is added for antenna 1, and then the whole table is
  // written to the bank 7 file, one line per valid slot in ascending order: slot, frequency,
  // valid, mode, L, C. The 900 line carries 1800000, the slot's own frequency, and the side A bit
  // is written as mode 2.
  InsertTuneToMem(w, 7, 1);
  EXPECT_EQ(readFile(station.host("/opt/set/atu_ant2_b7.txt")),
            "900 1800000 1 1 9 8\n"
            "3117 14070000 1 2 120 511\n");
  const std::string commands = readFile(station.root() + "/sim/commands.log");
  // /opt/set is remounted read-write before the write and read-only after it.
  EXPECT_NE(commands.find("mount -o remount defaults,rw /opt/set"), std::string::npos);
  EXPECT_NE(commands.find("mount -v -n -o remount -r /opt/set"), std::string::npos);

  // Read back into a fresh table.
  SaveTuneValsuTabRam(w, stored(1, 1, 1), 42, 1);
  // Loading replaces the whole table, so the entry at 42, held only in memory, is gone. The return
  // is the number of lines accepted, here 2.
  EXPECT_EQ(LoadTabAtu(w, 7, 1), 2);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 42, 1).valid, 0);
  const TuneMemEntry e = LoadTuneValFromTabRam(w, 3117, 1);
  EXPECT_EQ(e.valid, 1);
  EXPECT_EQ(e.mode, 2);
  EXPECT_EQ(e.L, 120);
  EXPECT_EQ(e.C, 511);
}

TEST_F(TuneMemory, BrokenFilesLoadWhatIsSound) {
  plat::LogCapture log;
  writeFile(station.host("/opt/set/atu_ant1_b3.txt"),
            "; a comment\r\n"
            "3117 14070000 1 2 120 300\r\n"
            "10 20000 1 1 5 5\n"
            "3117 0 1 1 7 8\n"         // the same slot again: the later line wins
            "5000 60000000 1 1 1 1\n"  // slot outside the table
            "-4 0 1 1 1 1\n"
            "garbage\n"
            "\n"
            "11 0 1 9 1 1\n"            // no such mode
            "12 0 1 1 -3 1\n"           // negative steps
            "13 0 1 1 600 1\n"          // beyond the bank
            "14 0 1 1\n"                // fields missing
            "15 abc 1 1 2 2\n"          // a frequency that is not a number
            "16 0 1 1 2 2x\n"           // not a number
            "99999999999999999999 0 1 1 1 1\n");
  // Three lines are accepted, both 3117 lines and the one for 10, and the later 3117 line leaves L
  // at 7. A frequency field that is not a number rejects its line, as slot 15 shows.
  EXPECT_EQ(LoadTabAtu(w, 3, 0), 3);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 3117, 0).L, 7);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 10, 0).valid, 1);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 15, 0).valid, 0);
  for (int slot : {11, 12, 13, 14, 16}) EXPECT_EQ(LoadTuneValFromTabRam(w, slot, 0).valid, 0) << slot;
  EXPECT_EQ(log.count("LoadTabAtu Errore idx\n"), 2u);  // on standard error, and again in the system log
  EXPECT_TRUE(log.contains("LoadTabAtu Errore idx", plat::LogLevel::Err));
  EXPECT_TRUE(log.contains("LoadTabAtu: line 7 skipped: no slot index", plat::LogLevel::Err));
}

TEST_F(TuneMemory, MissingFileEmptiesTheTableAndOnlyFiveThousandLinesAreRead) {
  SaveTuneValsuTabRam(w, stored(1, 1, 1), 7, 2);
  EXPECT_EQ(LoadTabAtu(w, 5, 2), 0);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 7, 2).valid, 0);

  std::string text;
  // Line i holds slot i % 4999 with L = i % 500, which stays within 0 to 499, so every line is
  // sound and only the line limit can stop the reading.
  for (int i = 0; i < 5001; ++i) text += std::to_string(i % 4999) + " 0 1 1 " + std::to_string(i % 500) + " 0\n";
  writeFile(station.host("/opt/set/atu_ant3_b5.txt"), text);
  EXPECT_EQ(LoadTabAtu(w, 5, 2), 5000);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 1, 2).L, 1);  // line 4999 (slot 0) was read, line 5001 (slot 1) was not
  // Slot 0 is written twice, first with L 0 and then by the line with i = 4999, so it ends with
  // 4999 % 500 = 499.
  EXPECT_EQ(LoadTuneValFromTabRam(w, 0, 2).L, 4999 % 500);
}

// A tune file that exists but cannot be read (here: no descriptor free, as
// with EMFILE) is kept: the next store is refused until the file reads again,
// then it keeps every tune of the file.
using TuneFiles = StationFilesAlone;

// While no descriptor is free, the load fails and returns 0, and the store that follows refuses to
// write, so the file keeps its contents. Once the file loads again (1 line), the store writes the
// table back with the old line kept and the new slot after it.
TEST_F(TuneFiles, UnreadableFileIsNotWrittenOverUntilItReadsAgain) {
  plat::LogCapture log;
  const std::string file = station.host(atuFileName(3, 0));
  const std::string stored = "900 1800000 1 1 9 8\n";
  writeFile(file, stored);
  {
    // The descriptor exhaustion lasts only for this scope, so the calls after it can open files
    // again.
    NoFreeDescriptors none;
    EXPECT_EQ(LoadTabAtu(w, 3, 0), 0);
  }
  EXPECT_TRUE(log.contains("can't read /opt/set/atu_ant1_b3.txt error 24", plat::LogLevel::Err));
  w.freq = 14070000;
  w.tuneVal = kTuneSideABit | inductorBits(120) | capacitorBits(511);
  InsertTuneToMem(w, 3, 0);
  EXPECT_EQ(readFile(file), stored);
  EXPECT_TRUE(log.contains("/opt/set/atu_ant1_b3.txt could not be read: not written over", plat::LogLevel::Err));

  EXPECT_EQ(LoadTabAtu(w, 3, 0), 1);
  InsertTuneToMem(w, 3, 0);
  EXPECT_EQ(readFile(file), stored + "3117 14070000 1 2 120 511\n");
}

}  // namespace
}  // namespace varno::test
