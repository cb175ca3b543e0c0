// Memory banks: the antenna file of a bank (reading, defaults, writing), the
// automatic application of its rows, the edits of the bank menus, the bank and
// work-mode changes and the bank file operations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "link/command_ring.h"
#include "link/errors.h"
#include "link/replies.h"
#include "platform/log.h"
#include "station/workers.h"
#include "station/works.h"
#include "tables/banks.h"
#include "tests/support/bank_fixture.h"
#include "tests/support/files_alone_fixture.h"
#include "ui/screens.h"

namespace varno::test {
namespace {

// The Banks fixture works on the station works `w` from BankStation. antennaFile turns a bank's
// station path into its host path through station.host, so a test can write or read the file that
// the code under test opens.
class Banks : public BankStation {
 protected:
  std::string antennaFile(int bank) { return station.host(antennaFilePath(bank)); }
  // Loads the built-in rows and sets work mode 1, the mode that a missing file yields. Each case
  // then starts from the same known table.
  void useDefaultTable() {
    InitTabAntenna(w, true);
    w.modeWorkIdx = 1;
  }
};

// Bank 0 uses the plain name and banks 1 to 19 add a _bN suffix. Bank 20 falls back to the bank 0
// file.
TEST_F(Banks, FilePathsFollowTheBankNumber) {
  EXPECT_EQ(antennaFilePath(0), "/opt/set/antenna.txt");
  EXPECT_EQ(antennaFilePath(1), "/opt/set/antenna_b1.txt");
  EXPECT_EQ(antennaFilePath(19), "/opt/set/antenna_b19.txt");
  EXPECT_EQ(antennaFilePath(20), "/opt/set/antenna.txt");
}

// Only the two data rows count. The ';' comment line, the '!' header, the mixed CRLF and LF
// endings and the trailing blank line add none. LoadTabConfig returns the header's mode, 2 for
// !817. antCfgIdx stays -1 because no row has been chosen yet.
TEST_F(Banks, ReadsHeaderRowsCommentsAndLineEnds) {
  writeFile(antennaFile(2),
            "; my antennas\r\n"
            "!817\r\n"
            "160m 1800000 2000000 1 2 0 3 1.5\r\n"
            "40m 0x6ACFC0 7300000 0 3 1 2 -0.2\n"
            "\n");
  EXPECT_EQ(LoadTabConfig(w, 2), 2);
  ASSERT_EQ(w.antRows, 2);
  const AntennaRow& a = w.antTab[0];
  EXPECT_STREQ(a.name, "160m");
  EXPECT_EQ(a.fStart, 1800000);
  EXPECT_EQ(a.fStop, 2000000);
  EXPECT_EQ(a.operate, 1);
  EXPECT_EQ(a.antenna, 2);
  EXPECT_EQ(a.tunerBypass, 0);
  EXPECT_EQ(a.att, 3);
  EXPECT_FLOAT_EQ(a.value, 1.5f);
  EXPECT_EQ(w.antTab[1].fStart, 7000000);  // any base
  EXPECT_FLOAT_EQ(w.antTab[1].value, -0.2f);
  EXPECT_EQ(w.antCfgIdx, -1);
}

// Only the three known headers pick a mode: Gen gives 0, Zol gives 1 and 817 gives 2. No header,
// an unknown word or a bare '!' each give mode 1. The data row is read in every case.
TEST_F(Banks, HeaderSelectsTheWorkMode) {
  const struct {
    const char* header;
    int mode;
  } cases[] = {{"!Gen\n", 0}, {"!Zol\n", 1}, {"!817\n", 2}, {"", 1}, {"!xyz\n", 1}, {"!\n", 1}};
  for (const auto& c : cases) {
    writeFile(antennaFile(3), std::string(c.header) + "20m 14000000 14350000 1 1 0 0 0.0\n");
    EXPECT_EQ(LoadTabConfig(w, 3), c.mode) << c.header;
    EXPECT_EQ(w.antRows, 1) << c.header;
  }
}

// Bank 7 has no file. Setting att on row 4 beforehand proves that the defaults overwrite every
// row. All eleven rows come back with operate 0, antenna 1, tuner bypass 1 and attenuator 0.
TEST_F(Banks, MissingFileGivesTheDefaultTableInMode1) {
  w.antTab[4].att = 3;
  EXPECT_EQ(LoadTabConfig(w, 7), 1);
  EXPECT_EQ(w.antRows, kAntennaRows);
  EXPECT_STREQ(w.antTab[0].name, "160m");
  EXPECT_EQ(w.antTab[2].fStart, 5330500);
  EXPECT_STREQ(w.antTab[10].name, "6m");
  EXPECT_EQ(w.antTab[10].fStop, 54000000);
  for (const AntennaRow& r : w.antTab) {
    EXPECT_EQ(r.operate, 0);
    EXPECT_EQ(r.antenna, 1);
    EXPECT_EQ(r.tunerBypass, 1);
    EXPECT_EQ(r.att, 0);
  }
}

// Row i spans 1000000*(i+1) Hz to 500 Hz above that, so no two rows overlap. The twelfth row, b11,
// is dropped with an error log, while b10 fills the last slot.
TEST_F(Banks, TwelveRowsLoadTheFirstEleven) {
  std::string text = "!Zol\n";
  for (int i = 0; i < 12; ++i) {
    char row[64];
    std::snprintf(row, sizeof row, "b%d %d %d 1 2 0 1 0.0\n", i, 1000000 * (i + 1), 1000000 * (i + 1) + 500);
    text += row;
  }
  writeFile(antennaFile(1), text);
  plat::LogCapture log;
  LoadTabConfig(w, 1);
  EXPECT_EQ(w.antRows, kAntennaRows);
  EXPECT_STREQ(w.antTab[10].name, "b10");
  EXPECT_TRUE(log.contains("more than 11 rows", plat::LogLevel::Err));
}

// Each bad line follows one good row. The call returns the header's mode 0 and logs a reinit.
// Names and ranges go back to the defaults, and row 0's name becomes 160m again. Its operate,
// antenna and att, read from the good row, are kept.
TEST_F(Banks, ZeroEdgeOrOverlongNameResetsNamesAndRangesOnly) {
  const char* lines[] = {
      "verylongname 1800000 2000000 1 3 0 2 0.0\n",  // the name's rest is read as the start edge
      "160m 0 2000000 1 3 0 2 0.0\n",
      "160m 1800000\n",
      "garbage\n",
  };
  for (const char* line : lines) {
    writeFile(antennaFile(1), std::string("!Gen\n") + "80m 3500000 4000000 1 3 0 2 0.5\n" + line);
    plat::LogCapture log;
    EXPECT_EQ(LoadTabConfig(w, 1), 0) << line;
    EXPECT_TRUE(log.contains("Error Reinit antenna")) << line;
    EXPECT_EQ(w.antRows, kAntennaRows) << line;
    EXPECT_STREQ(w.antTab[0].name, "160m") << line;
    EXPECT_STREQ(w.antTab[1].name, "80m") << line;
    EXPECT_EQ(w.antTab[1].fStart, 3500000) << line;
    // The settings read stay.
    EXPECT_EQ(w.antTab[0].operate, 1) << line;
    EXPECT_EQ(w.antTab[0].antenna, 3) << line;
    EXPECT_EQ(w.antTab[0].att, 2) << line;
  }
  // Without a header or a good row, the bad row still resets row 0's name to the default.
  writeFile(antennaFile(1), "verylongname 1800000 2000000 1 3 0 2 0.0\n");
  LoadTabConfig(w, 1);
  EXPECT_STREQ(w.antTab[0].name, "160m");
}

// SaveTabConfig writes the current mode's header, then one line per row with the value at one
// decimal. The default eleven rows plus the header make 12 lines. The simulated shell log shows
// both the read-write remount and the read-only remount of /opt/set.
TEST_F(Banks, SavedFileReadsBackTheSame) {
  useDefaultTable();
  w.modeWorkIdx = 2;
  w.antTab[5] = AntennaRow{"20m", 14000000, 14350000, 1, 3, 0, 2, 1.2f};
  ASSERT_EQ(SaveTabConfig(w, 4), 0);
  const std::vector<std::string> lines = splitLines(readFile(antennaFile(4)));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "!817");
  EXPECT_EQ(lines[1], "160m 1800000 2000000 0 1 1 0 0.0");
  EXPECT_EQ(lines[6], "20m 14000000 14350000 1 3 0 2 1.2");
  const std::string commands = readFile(station.sim().shell().logFile());
  EXPECT_NE(commands.find("mount -o remount defaults,rw /opt/set"), std::string::npos);
  EXPECT_NE(commands.find("mount -v -n -o remount -r /opt/set"), std::string::npos);

  // The table is reset first, so the reloaded values can only have come from the file.
  InitTabAntenna(w, true);
  EXPECT_EQ(LoadTabConfig(w, 4), 2);
  EXPECT_EQ(w.antTab[5].antenna, 3);
  EXPECT_EQ(w.antTab[5].att, 2);
  EXPECT_FLOAT_EQ(w.antTab[5].value, 1.2f);
}

// A bank change (a key, or the remote peer's command) rewrites the table while
// the supervisor reads it for the status frame and the band's row: each reader
// sees whole rows (ThreadSanitizer checks the sharing).
TEST_F(Banks, TableIsReloadedWhileTheSupervisorReadsIt) {
  useDefaultTable();
  // Bank 1 is saved from the default rows, and bank 2 has no file. Both banks the thread
  // alternates between therefore hold 20m at row 5. A torn read would show up as another index or
  // name.
  ASSERT_EQ(SaveTabConfig(w, 1), 0);
  // 14100000 lies inside the 20m row, 14000000 to 14350000.
  w.freq = 14100000;
  std::atomic<bool> reloading{true};
  std::thread bankChanges([&] {
    for (int i = 0; i < 200; ++i) LoadTabConfig(w, 1 + i % 2);  // bank 2 has no file: the default rows
    reloading = false;
  });
  int lookups = 0;
  while (reloading) {
    char status[kStatusTextSize];
    // Builds the status text from the same table, a second reader alongside antennaRowFor.
    CreaBufferDiStato(w, status);
    AntennaRow row;
    ASSERT_EQ(antennaRowFor(w, w.freq, row), 5);
    EXPECT_STREQ(row.name, "20m");
    ++lookups;
  }
  bankChanges.join();
  // The loop may finish without running if the reload thread ends first. This check makes sure
  // some lookup overlapped the reloads.
  EXPECT_GT(lookups, 0);
}

TEST_F(Banks, AutomaticRowChoiceAndWhatItQueues) {
  // kTunerClear: the tuner works and the empty tune memory holds nothing for the frequency.
  const int kAnt = 7, kAtt = 14, kOperate = 19, kBypass = 20, kTunerBypass = 39, kTunerClear = 40;
  struct Case {
    const char* what;
    uint32_t freq;
    AntennaRow row;     // put at row 3 (7000000..7300000) unless the frequency misses it
    uint8_t bypassState;
    int numAntenna;
    int expectIdx;
    std::vector<int> expectCmds;
    bool overTemperature = false;  // a PA temperature alarm stands
  };
  // Row fields are name, start, stop, operate, antenna, tunerBypass, att and value. Take the
  // second case. Antenna 3 differs from numAntenna 0, so kAnt is queued. tunerBypass 0 gives
  // kTunerClear. operate 1 with bypassState 1 gives kOperate. att 2 differs from attenuator 0, so
  // kAtt is queued. Commands come in the order antenna, tuner, operate or bypass, attenuator. With
  // no matching row, antCfgIdx becomes 100 and nothing is queued.
  const Case cases[] = {
      {"outside every row", 8000000, {"40m", 7000000, 7300000, 1, 3, 1, 2, 0}, 1, 0, 100, {}},
      {"operate, leave bypass, new antenna and attenuator", 7100000, {"40m", 7000000, 7300000, 1, 3, 0, 2, 0}, 1,
       0, 3, {kAnt, kTunerClear, kOperate, kAtt}},
      {"same antenna, tuner bypassed, already operating", 7000000, {"40m", 7000000, 7300000, 1, 1, 1, 0, 0}, 0, 0,
       3, {kTunerBypass}},
      {"bypass the amplifier", 7300000, {"40m", 7000000, 7300000, 0, 0, 1, 0, 0}, 0, 2, 3,
       {kTunerBypass, kBypass}},
      {"already bypassed", 7300000, {"40m", 7000000, 7300000, 0, 0, 0, 0, 0}, 1, 2, 3, {kTunerClear}},
      {"operate row while over temperature: stand-by kept", 7100000, {"40m", 7000000, 7300000, 1, 3, 0, 2, 0}, 1,
       0, 3, {kAnt, kTunerClear, kAtt}, true},
  };
  for (const Case& c : cases) {
    useDefaultTable();
    w.antTab[3] = c.row;
    w.freq = c.freq;
    w.bypassState = c.bypassState;
    w.numAntenna = c.numAntenna;
    w.attenuator = 0;
    w.errorsMasked = 0;
    // The alarm is raised only for this call and deleted right after it, so the next case starts
    // without it.
    if (c.overTemperature) AddErrore(w, 22);
    GestioneAntennaAutomatica(w);
    DeleteErrore(w, 22);
    EXPECT_EQ(w.antCfgIdx, c.expectIdx) << c.what;
    EXPECT_EQ(queued(), c.expectCmds) << c.what;
  }
  // The antenna the table chose is captioned as such on the main screen,
  // once the strip takes the request.
  useDefaultTable();
  w.antTab[3].antenna = 2;
  w.freq = 7100000;
  w.numAntenna = 0;
  w.screenIdx = kScreenMain;
  GestioneAntennaAutomatica(w);
  EXPECT_TRUE(w.captionRequests & kCaptionAntennaAuto);
  applyCaptionRequests(w);
  EXPECT_STREQ(copyScreen(kScreenMain).caption[2][1], "Auto 2");
  // Drains the commands this call queued, so they don't reach the next check.
  queued();
  // The shared edge of two rows takes the lower one.
  useDefaultTable();
  // A frequency on the shared edge falls inside both rows, and index 1, the lower row, wins.
  w.antTab[1].fStop = w.antTab[2].fStart;
  w.freq = static_cast<uint32_t>(w.antTab[2].fStart);
  GestioneAntennaAutomatica(w);
  EXPECT_EQ(w.antCfgIdx, 1);
  // Outside every row nothing changes.
  w.numAntenna = 2;
  w.freq = 100;
  GestioneAntennaAutomatica(w);
  EXPECT_EQ(w.numAntenna, 2);
}

TEST_F(Banks, SaveToBankRecordsThePresentState) {
  useDefaultTable();
  w.freq = 14200000;
  w.tuneBypass = 0;
  w.attenuator = 2;
  w.attLabel = 2;
  // 14200000 falls in row 5, 20m. In both checks the third argument is stored as antenna plus one:
  // 2 gives 3 here, and 1 gives 2 in the unreadable-file test. The bank file is rewritten with the
  // row.
  SaveToBank(w, 1, 2);
  EXPECT_EQ(w.antTab[5].antenna, 3);
  EXPECT_EQ(w.antTab[5].tunerBypass, 0);
  EXPECT_EQ(w.antTab[5].att, 2);
  EXPECT_EQ(w.antTab[5].operate, 1);
  EXPECT_NE(readFile(antennaFile(1)).find("20m 14000000 14350000 1 3 0 2 0.0"), std::string::npos);

  // An attLabel of 4 saves operate 0, while 2 saved operate 1.
  w.attLabel = 4;  // stand-by
  SaveToBank(w, 1, 0);
  EXPECT_EQ(w.antTab[5].operate, 0);

  std::remove(antennaFile(1).c_str());
  w.freq = 100;  // no row: the file is written all the same
  SaveToBank(w, 1, 0);
  // The header plus eleven default rows.
  EXPECT_EQ(splitLines(readFile(antennaFile(1))).size(), 12u);
}

TEST_F(Banks, AntennaMenuCellEdits) {
  struct Case {
    int col;
    int down;
    AntennaRow before;
    AntennaRow after;
  };
  // down 0 steps up and down 1 steps down. Column 0 moves the value by 0.1. Column 1 moves att
  // through 0 to 3: it wraps from 3 up to 0 and stops at 0 going down. Column 2 sets operate.
  // Column 3 moves the antenna through 1 to 3 with wrapping, and 0 going down also lands on 3.
  // Column 4 set tunerBypass to 0 in the case tried. Column -1 changes nothing.
  const Case cases[] = {
      {0, 0, {"x", 1, 2, 0, 1, 0, 0, 0.5f}, {"x", 1, 2, 0, 1, 0, 0, 0.6f}},
      {0, 1, {"x", 1, 2, 0, 1, 0, 0, 0.5f}, {"x", 1, 2, 0, 1, 0, 0, 0.4f}},
      {1, 0, {"x", 1, 2, 0, 1, 0, 2, 0}, {"x", 1, 2, 0, 1, 0, 3, 0}},
      {1, 0, {"x", 1, 2, 0, 1, 0, 3, 0}, {"x", 1, 2, 0, 1, 0, 0, 0}},
      {1, 1, {"x", 1, 2, 0, 1, 0, 0, 0}, {"x", 1, 2, 0, 1, 0, 0, 0}},
      {1, 1, {"x", 1, 2, 0, 1, 0, 2, 0}, {"x", 1, 2, 0, 1, 0, 1, 0}},
      {2, 0, {"x", 1, 2, 0, 1, 0, 0, 0}, {"x", 1, 2, 1, 1, 0, 0, 0}},
      {2, 1, {"x", 1, 2, 1, 1, 0, 0, 0}, {"x", 1, 2, 0, 1, 0, 0, 0}},
      {3, 0, {"x", 1, 2, 0, 3, 0, 0, 0}, {"x", 1, 2, 0, 1, 0, 0, 0}},
      {3, 1, {"x", 1, 2, 0, 1, 0, 0, 0}, {"x", 1, 2, 0, 3, 0, 0, 0}},
      {3, 1, {"x", 1, 2, 0, 0, 0, 0, 0}, {"x", 1, 2, 0, 3, 0, 0, 0}},
      {4, 0, {"x", 1, 2, 0, 1, 1, 0, 0}, {"x", 1, 2, 0, 1, 0, 0, 0}},
      {-1, 0, {"x", 1, 2, 0, 1, 1, 0, 0}, {"x", 1, 2, 0, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    w.antRowSel = 4;
    w.antColSel = c.col;
    w.antTab[4] = c.before;
    ModifytabAntenna(w, c.down);
    const AntennaRow& r = w.antTab[4];
    const std::string what = "column " + std::to_string(c.col) + " down " + std::to_string(c.down);
    // EXPECT_NEAR is used because 0.5 plus or minus 0.1 in float arithmetic need not equal 0.6 or
    // 0.4 exactly.
    EXPECT_NEAR(r.value, c.after.value, 1e-6) << what;
    EXPECT_EQ(r.att, c.after.att) << what;
    EXPECT_EQ(r.operate, c.after.operate) << what;
    EXPECT_EQ(r.antenna, c.after.antenna) << what;
    EXPECT_EQ(r.tunerBypass, c.after.tunerBypass) << what;
  }
  for (int row : {11, -1}) {  // no such row: nothing is touched
    // A byte comparison of the whole table would catch a write to any row, not only the selected
    // one. Row 11 is one past the last row.
    const AntennaTable before = antennaTable(w);
    w.antRowSel = row;
    w.antColSel = 1;
    ModifytabAntenna(w, 0);
    const AntennaTable after = antennaTable(w);
    EXPECT_EQ(std::memcmp(before.rows, after.rows, sizeof before.rows), 0) << "row " << row;
  }
}

TEST_F(Banks, BankChangeWrapsAtMaxBankAndSavesTheSetup) {
  // With maxBank 3, bank 2 steps to 0, so banks run 0 to 2. The change loads the new bank's file,
  // resets antCfgIdx to -1 and records NumBanco in setup.txt.
  w.maxBank = 3;
  writeFile(antennaFile(0), "!Gen\n20m 14000000 14350000 1 2 0 0 0.0\n");
  w.numBanco = 2;
  ChangeBanco(w);
  EXPECT_EQ(w.numBanco, 0);
  EXPECT_EQ(w.modeWorkIdx, 0);
  EXPECT_EQ(w.antRows, 1);
  EXPECT_EQ(w.antCfgIdx, -1);
  EXPECT_NE(readFile(station.host("/opt/set/setup.txt")).find("NumBanco: 0"), std::string::npos);
  ChangeBanco(w);
  EXPECT_EQ(w.numBanco, 1);
  EXPECT_EQ(w.modeWorkIdx, 1);  // no file: defaults
}

TEST_F(Banks, WorkModeCyclesStartsItsWorkerAndRewritesTheHeader) {
  useDefaultTable();
  SetupRecord& s = *w.setup;
  // Both worker flags start at '0'. Each step turns on EnableExtIO only in mode 1 and
  // EnableCatSerial only in mode 2. It rewrites bank 5's header and queues command 35.
  s.EnableExtIO = '0';
  s.EnableCatSerial = '0';
  w.numBanco = 5;
  w.modeWorkIdx = 0;
  const struct {
    int mode;
    char extIo;
    char catSerial;
    const char* header;
  } steps[] = {{1, '1', '0', "!Zol"}, {2, '0', '1', "!817"}, {0, '0', '0', "!Gen"}, {1, '1', '0', "!Zol"}};
  for (const auto& step : steps) {
    // Empties the ring, so each step sees only the command its own change queued.
    queued();
    ChangeInterfaceBanco(w);
    EXPECT_EQ(w.modeWorkIdx, step.mode);
    EXPECT_EQ(s.EnableExtIO.load(), step.extIo) << step.mode;
    EXPECT_EQ(s.EnableCatSerial.load(), step.catSerial) << step.mode;
    EXPECT_EQ(splitLines(readFile(antennaFile(5)))[0], step.header);
    EXPECT_EQ(queued(), std::vector<int>{35});
  }
  // The last step left EnableExtIO at '1'. It is set back to '0' before the joins.
  s.EnableExtIO = '0';
  // The EXT IO and the serial CAT worker ran: each slot has a thread to join.
  EXPECT_TRUE(thrSer.join());
  EXPECT_TRUE(thrCatSer.join());
}

// SetModeWorkIDX in mode 0 with EnableExtIO at '1' removes error 8.
TEST_F(Banks, LeavingTheExtIoModeClearsItsError) {
  w.errorsMasked = 0;
  AddErrore(w, 8);
  w.setup->EnableExtIO = '1';
  w.modeWorkIdx = 0;
  SetModeWorkIDX(w);
  EXPECT_FALSE(ExistError(w, 8));
}

TEST_F(Banks, DeleteRemovesOneFileOfABank) {
  const struct {
    int bank;
    int kind;
    const char* path;
  } cases[] = {{0, 0, "/opt/set/atu_ant1.txt"},
               {3, 2, "/opt/set/atu_ant3_b3.txt"},
               {19, 3, "/opt/set/antenna_b19.txt"}};
  for (const auto& c : cases) {
    writeFile(station.host(c.path), "x\n");
    EXPECT_EQ(DeleteFileConf(w, c.bank, c.kind), 0) << c.path;
    EXPECT_FALSE(std::filesystem::exists(station.host(c.path))) << c.path;
    EXPECT_NE(readFile(station.sim().shell().logFile()).find(std::string("rm -f ") + c.path), std::string::npos);
  }
  EXPECT_EQ(DeleteFileConf(w, 1, 4), -1);
}

TEST_F(Banks, StationNameIsTheLastLine) {
  // With no file the call returns 0 and leaves the name empty. With several lines the last is
  // kept, newline included. A single 300-character line returns 99.
  EXPECT_EQ(LoadNameVARNO(w), 0);
  EXPECT_STREQ(w.stationName, "");
  writeFile(station.host("/opt/set/name.txt"), "old name\nIK0XYZ Rome\n");
  LoadNameVARNO(w);
  EXPECT_STREQ(w.stationName, "IK0XYZ Rome\n");
  writeFile(station.host("/opt/set/name.txt"), std::string(300, 'n'));
  EXPECT_EQ(LoadNameVARNO(w), 99);
}

using BankFiles = StationFilesAlone;

// An antenna file that exists but cannot be read (no descriptor free, as with
// EMFILE) gives the default table for the station to work with, and the file
// is kept: saving the bank is refused until it reads again.
TEST_F(BankFiles, UnreadableFileIsNotWrittenOverUntilItReadsAgain) {
  plat::LogCapture log;
  const std::string stored = "!Gen\n20m 14000000 14350000 1 2 0 3 0.0\n";
  const std::string file = station.host(antennaFilePath(4));
  writeFile(file, stored);
  {
    // Descriptors are exhausted only inside this block. The read fails with error 24, yet the call
    // still returns mode 1 with the default rows.
    NoFreeDescriptors none;
    EXPECT_EQ(LoadTabConfig(w, 4), 1);
  }
  EXPECT_TRUE(log.contains("can't read /opt/set/antenna_b4.txt error 24", plat::LogLevel::Err));
  EXPECT_EQ(w.antRows, kAntennaRows);
  w.freq = 14200000;
  // A save after the failed read leaves the stored text unchanged.
  SaveToBank(w, 4, 0);
  EXPECT_EQ(readFile(file), stored);

  // With descriptors free again, the file reads as mode 0 with one row. The next save writes it,
  // with attenuator 1 stored as att 1.
  EXPECT_EQ(LoadTabConfig(w, 4), 0);
  EXPECT_EQ(w.antRows, 1);
  w.modeWorkIdx = 0;
  w.tuneBypass = 0;
  w.attenuator = 1;
  w.attLabel = 1;
  SaveToBank(w, 4, 1);
  EXPECT_EQ(readFile(file), "!Gen\n20m 14000000 14350000 1 2 0 1 0.0\n");
}

}  // namespace
}  // namespace varno::test
