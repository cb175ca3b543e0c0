// The published-version check through "my_tavo", the update actions of the
// menu and the boot worker that removes /opt/good.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "main/update.h"
#include "platform/log.h"
#include "station/workers.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

// Each test gets a fresh fixture, so a new simulated station, its Works record and an empty log
// capture.
class UpdateCheck : public ::testing::Test {
 protected:
  // The installed UI 00.064 and firmware 001.023 are the baseline that every published version
  // below is compared against.
  UpdateCheck() {
    std::snprintf(w.swVersion, sizeof w.swVersion, "00.064");
    std::snprintf(w.microVersion, sizeof w.microVersion, "001.023");
  }
  // What "my_tavo" prints from now on.
  void answer(const std::string& output) {
    // The answers directory may not exist in a new station, and each call replaces the previous
    // answer.
    std::filesystem::create_directories(station.root() + "/sim/answers");
    writeFile(station.root() + "/sim/answers/my_tavo", output);
  }
  std::string commandLog() const { return readFile(station.root() + "/sim/commands.log"); }

  SimStation station;
  Works& w = station.works();
  plat::LogCapture log;
};

TEST_F(UpdateCheck, VersionCases) {
  struct Case {
    const char* name;
    const char* output;  // the query program's lines
    const char* microVersion;
    int updateFlag;
    const char* statusText;
  };
  // updateFlag is 1 for a newer UI whose firmware is already installed, 2 for a newer UI that
  // needs newer firmware first, and 0 otherwise. The status text comes from the last printed line,
  // cut at a tab. Any status whose second character is 'o', as in "No Conn" or "Connected", forces
  // 0 even when a newer version is published. Minors are compared as numbers: 00.100 is newer than
  // 00.064 because 100 > 64.
  const Case cases[] = {
      {"newer, firmware matches", "00.065   001.023\nReady\n", "001.023", 1, "Ready"},
      {"newer, firmware older", "00.065   001.023\nReady\n", "001.022", 2, "Ready"},
      {"newer major", "01.000 001.023\nReady\n", "001.023", 1, "Ready"},
      {"same", "00.064   001.023\nReady\n", "001.023", 0, "Ready"},
      {"older", "00.063   001.023\nReady\n", "001.023", 0, "Ready"},
      {"minors compared as numbers", "00.100 001.023\n192.168.1.50\n", "001.023", 1, "192.168.1.50"},
      {"no connection", "00.065   001.023\nNo Conn\n", "001.023", 0, "No Conn"},
      {"no connection: a status with 'o' second", "00.065   001.023\nConnected\n", "001.023", 0, "Connected"},
      {"one line only: it is the status too", "00.065 001.023\n", "001.023", 1, "00.065 001.023"},
      {"status cut at a tab", "00.065 001.023\nReady\t192.168.1.50\n", "001.023", 1, "Ready"},
      {"nothing printed", "", "001.023", 0, "No Conn"},
      {"garbage", "garbage!!\nReady\n", "001.023", 0, "Ready"},
      {"version without firmware", "00.065\nReady\n", "001.023", 0, "Ready"},
      {"digits too many", "00.0650 001.023\nReady\n", "001.023", 0, "Ready"},
  };
  for (const Case& c : cases) {
    answer(c.output);
    std::snprintf(w.microVersion, sizeof w.microVersion, "%s", c.microVersion);
    // Seeding 7 proves that each case writes the flag rather than leaving the previous one.
    w.updateFlag = 7;
    ReadLANconnection(w);
    EXPECT_EQ(w.updateFlag, c.updateFlag) << c.name;
    EXPECT_EQ(statusTextCopy(w), c.statusText) << c.name;
  }
  // The unreadable line is logged quoted at error level. The other unparsable cases yield 0 the
  // same way.
  EXPECT_TRUE(log.contains("unreadable version line \"garbage!!\"", plat::LogLevel::Err));
}

// The firmware fields come from the second column: 001.023 becomes major 1 and minor 23, which the
// menu shows as "1.23".
TEST_F(UpdateCheck, FirmwareNeededFirstIsShownInTheMenu) {
  answer("00.065   001.023\nReady\n");
  std::snprintf(w.microVersion, sizeof w.microVersion, "001.022");
  ReadLANconnection(w);
  EXPECT_EQ(w.webFwMajor, 1);
  EXPECT_EQ(w.webFwMinor, 23);
  EXPECT_EQ(UiUpdateMessage(w), "UI update: please first update the FW version at 1.23");
  w.updateFlag = 1;
  EXPECT_EQ(UiUpdateMessage(w), "Update UI in progress: Wait for reset (max 5 min)");
  w.updateFlag = 0;
  EXPECT_EQ(UiUpdateMessage(w), "UI is running last version");
}

TEST_F(UpdateCheck, HostileOutputIsHarmless) {
  // Binary bytes, over-long lines, many lines: the status stays within its 31 characters.
  std::string output = std::string("\xff\xfe\x01\x02", 4) + std::string(500, '9') + "\n";
  for (int i = 0; i < 1000; ++i) output += "line " + std::to_string(i) + "\n";
  output += std::string(300, 'x') + "\n";
  answer(output);
  ReadLANconnection(w);
  EXPECT_EQ(w.updateFlag, 0);
  EXPECT_EQ(statusTextCopy(w), std::string(31, 'x'));
  EXPECT_TRUE(log.contains("unreadable version line", plat::LogLevel::Err));
}

TEST_F(UpdateCheck, QueryThatCannotRunLeavesNoConnection) {
  // Exit status 127 is the shell's code for a command that could not be found or run.
  station.sim().shell().setResult("my_tavo", 127);
  // Starting from 1 shows that a failed query clears a pending update instead of keeping it.
  w.updateFlag = 1;
  ReadLANconnection(w);  // the station runs on
  EXPECT_EQ(w.updateFlag, 0);
  EXPECT_EQ(statusTextCopy(w), "No Conn");
  EXPECT_TRUE(log.contains("can't run my_tavo", plat::LogLevel::Err));
}

TEST_F(UpdateCheck, MenuActions) {
  // User interface: disarmed nothing; armed shows the state, installs only a fitting package.
  w.fwUpdateFlags = 0;
  confirmUiUpdate(w);
  EXPECT_EQ(w.keyFlags & 0x08, 0);
  w.fwUpdateFlags = 0x08;
  w.updateFlag = 2;
  confirmUiUpdate(w);
  EXPECT_EQ(w.keyFlags & 0x08, 0x08);
  EXPECT_EQ(commandLog().find("/opt/Varno/getpack.sh"), std::string::npos);
  w.updateFlag = 1;
  confirmUiUpdate(w);
  // With updateFlag 1 the installer runs on thrUiInstaller. Joining it makes sure the command is
  // in the log before it is checked.
  thrUiInstaller.join();
  EXPECT_NE(commandLog().find("/opt/Varno/getpack.sh"), std::string::npos);

  // Firmware: armed holds the micro in reset (link command 30, "MR1;"); disarmed releases the hold.
  w.fwUpdateFlags = 0x01;
  confirmFirmwareUpdate(w);
  EXPECT_EQ(drainCommandRing(w), std::vector<int>{30});
  w.fwUpdateFlags = 0x04;
  // Flag 0x04 clears all of fwUpdateFlags and queues no link command.
  confirmFirmwareUpdate(w);
  EXPECT_EQ(w.fwUpdateFlags, 0);
  EXPECT_TRUE(drainCommandRing(w).empty());
}

TEST_F(UpdateCheck, BootWorkerRemovesTheMarker) {
  writeFile(station.host("/opt/good"), "");
  // With running set, the worker waits out its delay and then, in order, remounts /opt/set
  // writable, removes the marker and remounts it read-only.
  w.running = 1;
  AggFWThread(w);  // quick mode: the half minute is short
  EXPECT_FALSE(std::filesystem::exists(station.host("/opt/good")));
  EXPECT_EQ(splitLines(commandLog()),
            (std::vector<std::string>{"mount -o remount defaults,rw /opt/set", "rm -f /opt/good >/dev/null 2>&1",
                                      "mount -v -n -o remount -r /opt/set"}));

  // A failed removal is logged, and /opt/set goes back to read-only all the same.
  station.sim().shell().setResult("rm -f /opt/good", 1);
  AggFWThread(w);
  EXPECT_TRUE(log.contains("can't :rm -f /opt/good >/dev/null 2>&1  ->error", plat::LogLevel::Err));
  EXPECT_EQ(splitLines(commandLog()).back(), "mount -v -n -o remount -r /opt/set");

  // A station that stops within the half minute leaves the marker.
  writeFile(station.host("/opt/good"), "");
  // Cleared running stops the worker during its wait, before any command is run.
  w.running = 0;
  AggFWThread(w);
  EXPECT_TRUE(std::filesystem::exists(station.host("/opt/good")));
}

}  // namespace
}  // namespace varno::test
