// The setup file: reading, mirrors, writing back, and damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "link/metering.h"
#include "main/setup.h"
#include "main/supervisor.h"
#include "platform/log.h"
#include "station/works.h"
#include "tests/support/test_support.h"
#include "ui/input.h"

namespace varno::test {
namespace {

// Fixture giving each test a fresh SimStation; file() maps the station path of the setup file to
// the host path, so the test can write and read that file directly.
class SetupFile : public ::testing::Test {
 protected:
  std::string file() const { return station.host("/opt/set/setup.txt"); }
  // Writes the text as the whole setup file and runs readSetup, so works() holds what was parsed
  // from it; keys absent from the text keep whatever readSetup gives missing keys.
  void load(const std::string& contents) {
    writeFile(file(), contents);
    readSetup(works());
  }
  // The value written for key after a writeSetup.
  std::string written(const std::string& key) {
    // The prefix includes the colon and blank, so asking for MaxTemperature never matches the
    // MaxTemperature2 line; the first matching line wins.
    for (const std::string& line : splitLines(readFile(file())))
      if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
    // An absent key yields this marker, so a comparison with a real value fails visibly instead of
    // passing on an empty string.
    return "<missing>";
  }
  Works& works() { return station.works(); }

  SimStation station;
};

// With no file on disk, readSetup logs the open failure at Err, traces the init, and writes a new
// file with exactly kSetupKeyCount lines.
TEST_F(SetupFile, MissingFileIsCreatedFromTheDefaultsWithAllKeysInOrder) {
  plat::LogCapture log;
  readSetup(works());
  EXPECT_TRUE(log.contains("can't open /opt/set/setup.txt", plat::LogLevel::Err));
  EXPECT_TRUE(log.contains("Init Setup! ", plat::LogLevel::Trace));
  std::vector<std::string> lines = splitLines(readFile(file()));
  ASSERT_EQ(lines.size(), kSetupKeyCount);
  // The order of the lines, as stations in the field have them.
  const char* const order[] = {
      "EnableKeyb", "EnableSpi", "EnableTouch", "DelayedTouch", "EnableGPIO", "EnableRead", "EnableWrite",
      "EnableCAT", "EnableLinear", "EnableTime", "WebSocket", "Pitch", "Quality", "AudioIn", "InChannels",
      "AudioCompress", "Multiplier", "AudioOut", "Server", "TcpPort", "CatPort", "SerPort", "LinPort",
      "NumAntenna", "EnablePwrPeak", "TempMode", "FreqSensIn", "FreqPeriodTime", "Attenuator", "AttenuatorTune",
      "SWRescAutoTune", "ViewTimeStr", "ViewTemp", "MaxTemperature", "MaxTemperature2", "AutoTuneMaxCicli",
      "PowerUnits", "SaveScreenIdx", "AutoTuneMode", "EnableFFT", "Divide", "MaxTempAllowed", "PSpar1", "PSpar2",
      "Isteresi1", "Isteresi2", "PSpar3", "PSpar4", "OffsetPlot", "RefLevelPlot", "RefPosPlot", "PointDivPlot",
      "CatSerialPort", "TUNEenabled", "NumBanco", "GMpar1", "GMpar2", "Peak_media", "Peak_ValDec",
      "Peak_TimeDec", "Peak_Time", "MAXbank", "BTN_longpress_Time", "EnableDebug", "Enable1600", "EnableLOGTemp",
      "AudioBuffers", "AutoTuneTipo", "CPUTempVentola", "CPUPercVentola"};
  // Keeps the expected order list and kSetupKeyCount the same length, so a key added to one and
  // not the other fails to compile.
  static_assert(std::size(order) == kSetupKeyCount);
  // Only the text before the first colon is compared, so the values do not affect the order check.
  for (size_t i = 0; i < kSetupKeyCount; ++i)
    EXPECT_EQ(lines[i].substr(0, lines[i].find(':')), order[i]) << "line " << i;
  // Mirrors overwrite the differing text defaults; texts without mirrors stay.
  EXPECT_EQ(written("AudioCompress"), "0");
  // The default mirror maxTemperature is 60.0f (see InitSetupRestoresTheDefaults), so 600 shows
  // the file holds this value in tenths; MaxTemperature2 likewise holds 80.0 as 800.
  EXPECT_EQ(written("MaxTemperature"), "600");
  EXPECT_EQ(written("MaxTemperature2"), "800");
  EXPECT_EQ(written("PSpar2"), "1000");
  EXPECT_EQ(written("Multiplier"), "2");
  EXPECT_EQ(written("TcpPort"), "6666");
  EXPECT_EQ(written("NumAntenna"), "1");
  EXPECT_EQ(written("Server"), "127.0.0.1");
  EXPECT_EQ(written("BTN_longpress_Time"), "5");
}

// One writeSetup issues exactly two shell commands: the read-write remount before the write and
// the read-only remount after it.
TEST_F(SetupFile, WriteIsWrappedInTheRemountCommands) {
  writeSetup(works());
  std::vector<std::string> cmds = station.sim().shell().commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], "mount -o remount defaults,rw /opt/set");
  EXPECT_EQ(cmds[1], "mount -v -n -o remount -r /opt/set");
}

TEST_F(SetupFile, FailedRemountLeavesTheOldFileAlone) {
  writeFile(file(), "old contents\n");
  // A nonzero status (32) from the read-write remount makes writeSetup skip the write, so the old
  // text stays byte for byte.
  station.sim().shell().setResult("mount -o remount defaults,rw", 32);
  plat::LogCapture log;
  writeSetup(works());
  EXPECT_EQ(readFile(file()), "old contents\n");
  EXPECT_TRUE(log.contains("can't mount rw /opt/set/ error", plat::LogLevel::Err));
  // A failed read-only remount is only logged.
  station.sim().shell().setResult("mount -o remount defaults,rw", 0);
  // With the read-write remount succeeding and only the read-only one failing, the new file is
  // still written in full.
  station.sim().shell().setResult("mount -v -n -o remount -r", 1);
  writeSetup(works());
  EXPECT_EQ(splitLines(readFile(file())).size(), kSetupKeyCount);
  EXPECT_TRUE(log.contains("can't mount ro /opt/set/ error", plat::LogLevel::Err));
}

TEST_F(SetupFile, FailedWriteKeepsTheOldFileAndRemountsReadOnly) {
  // A directory in the file's place: the new file cannot be renamed over it.
  std::filesystem::create_directories(file() + "/kept");
  plat::LogCapture log;
  writeSetup(works());
  EXPECT_TRUE(std::filesystem::is_directory(file() + "/kept"));
  // Any entry named like the file plus a dot and a suffix would be a leftover of the write, so
  // none may remain after the failure.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(file()).parent_path()))
    EXPECT_EQ(e.path().string().find(file() + "."), std::string::npos) << "temporary file left: " << e.path();
  EXPECT_TRUE(log.contains("can't write /opt/set/setup.txt error", plat::LogLevel::Err));
  // Even when the write fails, the read-only remount still follows the read-write one.
  EXPECT_EQ(station.sim().shell().commands(),
            (std::vector<std::string>{"mount -o remount defaults,rw /opt/set", "mount -v -n -o remount -r /opt/set"}));
}

// One edge case: fileText becomes the whole setup file, check inspects Works after the read, and
// key with writtenValue checks the text after a writeSetup.
struct ValueCase {
  const char* name;
  const char* fileText;
  std::function<void(Works&)> check;
  const char* key;           // written back after a writeSetup
  const char* writtenValue;  // nullptr: not checked
};

// Each ValueCase runs in its own SetupFile fixture, so every case starts from a fresh station and
// default values.
class SetupValues : public SetupFile, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(SetupValues, ReadMirrorAndWriteBack) {
  const ValueCase& c = GetParam();
  load(c.fileText);
  c.check(works());
  writeSetup(works());
  if (c.writtenValue) {
    EXPECT_EQ(written(c.key), c.writtenValue);
  }
  // Whatever the input, the file written back holds exactly one line per key.
  EXPECT_EQ(splitLines(readFile(file())).size(), kSetupKeyCount);
}

// Read rules the cases fix: the value starts right after colon and blank, so "TempMode:3" matches
// nothing and a second blank becomes the char; trailing carriage returns are dropped; the last
// duplicate line wins; Peak_Time keeps its first five digits (123456789 gives 12345); NumAntenna 3
// is stored as 2; AutoTuneMode 3 is read as 3 but written as 1; Enable1600 0 sets EnableFFTData to
// '1' even after EnableFFT 0; an empty char value keeps '1'. The name lambda makes each case name
// its test name, so names must be unique.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SetupValues,
    ::testing::Values(
        ValueCase{"CrLfEnds", "TempMode: 2\r\nEnableCAT: 1\r\n",
                  [](Works& w) {
                    // CR LF line ends parse the same as plain LF for both the int mirror and the
                    // char field.
                    EXPECT_EQ(w.tempMode, 2);
                    EXPECT_EQ(w.setup->EnableCAT, '1');
                  },
                  "TempMode", "2"},
        ValueCase{"CarriageReturnsEndingAValueAreDropped", "Server: 10.0.0.1\r\r\r\n",
                  [](Works& w) { EXPECT_STREQ(w.serverAddr, "10.0.0.1"); }, "Server", "10.0.0.1"},
        ValueCase{"NoBlankAfterColonMatchesNothing", "TempMode:3\n",
                  [](Works& w) { EXPECT_EQ(w.tempMode, 0); }, "TempMode", "0"},
        ValueCase{"TwoBlanksPutABlankIntoACharField", "EnableKeyb:  1\n",
                  [](Works& w) { EXPECT_EQ(w.setup->EnableKeyb, ' '); }, "EnableKeyb", " "},
        ValueCase{"MaxTemperature2LeavesMaxTemperature", "MaxTemperature2: 850\n",
                  [](Works& w) {
                    // 850 is read in tenths as 85.0 and changes only the second limit; the first
                    // keeps its default 60.0.
                    EXPECT_FLOAT_EQ(w.maxTemperature2, 85.0f);
                    EXPECT_FLOAT_EQ(w.maxTemperature, 60.0f);
                  },
                  "MaxTemperature2", "850"},
        ValueCase{"OffsetPlotKeepsItsTenth", "OffsetPlot: -155\n",
                  [](Works& w) { EXPECT_DOUBLE_EQ(w.offsetPlot, -15.5); }, "OffsetPlot", "-155"},
        ValueCase{"MultiplierSetsThePeriodAndKeepsItsText", "Multiplier: 3\n",
                  [](Works& w) { EXPECT_EQ(w.audioPeriod, 720); }, "Multiplier", "3"},
        ValueCase{"NoMultiplierKeepsThePeriodButWritesTwo", "TempMode: 0\n",
                  [](Works& w) { EXPECT_EQ(w.audioPeriod, 240); }, "Multiplier", "2"},
        ValueCase{"NumAntennaIsZeroBased", "NumAntenna: 3\n",
                  [](Works& w) { EXPECT_EQ(w.numAntenna, 2); }, "NumAntenna", "3"},
        ValueCase{"WebSocketClient", "WebSocket: 2\n",
                  [](Works& w) { EXPECT_EQ(w.setup->WebSocket, '2'); }, "WebSocket", "2"},
        ValueCase{"NoAudioCompressMeansUncompressed", "Pitch: 700\n",
                  [](Works& w) { EXPECT_EQ(w.audioCompress, 0); }, "AudioCompress", "0"},
        ValueCase{"AudioCompressIsWrittenFromItsMirror", "AudioCompress: 32000\n",
                  [](Works& w) { EXPECT_EQ(w.audioCompress, 32000); }, "AudioCompress", "32000"},
        ValueCase{"LastOfTwoLinesWins", "PSpar3: 5\nPSpar3: 7\n", [](Works& w) { EXPECT_EQ(w.psPar3, 7); },
                  "PSpar3", "7"},
        ValueCase{"StringCutToItsWidth", "Server: 192.168.100.200.300.400\n",
                  [](Works& w) {
                    // The address is cut to 15 characters in both the mirror and the record field,
                    // and the cut text is what is written back.
                    EXPECT_STREQ(w.serverAddr, "192.168.100.200");
                    EXPECT_EQ(std::string(w.setup->Server), "192.168.100.200");
                  },
                  "Server", "192.168.100.200"},
        ValueCase{"NumberCutToItsWidth", "Peak_Time: 123456789\n",
                  [](Works&) { EXPECT_EQ(TimerPeakSec, 12345); }, "Peak_Time", "12345"},
        ValueCase{"DivideUsesAtoi", "Divide: ab\n", [](Works& w) { EXPECT_EQ(w.divide, 0); }, "Divide", "0"},
        ValueCase{"NonNumberKeepsTheDefault", "FreqPeriodTime: abc\n",
                  [](Works& w) { EXPECT_EQ(w.freqPeriodTime, 10); }, "FreqPeriodTime", "10"},
        ValueCase{"ScaledSettingsRoundTrip", "SWRescAutoTune: 130\nPeak_ValDec: 7\nBTN_longpress_Time: 3\n",
                  [](Works& w) {
                    // Each key has its own scale: SWRescAutoTune in hundredths (130 gives 1.3),
                    // Peak_ValDec and BTN_longpress_Time in tenths (7 gives 0.7, 3 gives 0.3).
                    EXPECT_FLOAT_EQ(w.swrEscAutoTune, 1.3f);
                    EXPECT_DOUBLE_EQ(PeakDecrement, 0.7);
                    EXPECT_DOUBLE_EQ(TIME_LONG_PRESS, 0.3);
                  },
                  "SWRescAutoTune", "130"},
        ValueCase{"AutoTuneModeWritesBitZero", "AutoTuneMode: 3\n",
                  [](Works& w) { EXPECT_EQ(w.autoTuneMode, 3); }, "AutoTuneMode", "1"},
        ValueCase{"EnableFFTCopiesIntoTheDataFlag", "EnableFFT: 0\n",
                  [](Works& w) { EXPECT_EQ(w.setup->EnableFFTData, '0'); }, "EnableFFT", "0"},
        ValueCase{"Enable1600SetsTheDataFlag", "EnableFFT: 0\nEnable1600: 0\n",
                  [](Works& w) { EXPECT_EQ(w.setup->EnableFFTData, '1'); }, "Enable1600", "0"},
        ValueCase{"TcpPortAboveSignedRange", "TcpPort: 40000\n", [](Works& w) { EXPECT_EQ(w.tcpPort, 40000); },
                  "TcpPort", "40000"},
        ValueCase{"EmptyCharValueKeepsTheDefault", "EnableLinear: \n",
                  [](Works& w) { EXPECT_EQ(w.setup->EnableLinear, '1'); }, "EnableLinear", "1"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// The audio period is what the capture reads and the pair carries: a value of
// none or fewer frames, or beyond the longest period, is brought into range.
TEST_F(SetupFile, MultiplierIsKeptToThePeriodsThePairCarries) {
  // value is the Multiplier text read, period the expected audioPeriod, logged whether the
  // outside-1-8 error must appear.
  struct Case {
    const char* value;
    int period;
    bool logged;
  } cases[] = {{"1", 240, false}, {"2", 480, false},  {"3", 720, false},   {"8", 1920, false},
               {"0", 240, true},  {"-1", 240, true},  {"9", 1920, true},   {"99", 1920, true}};
  // Period is 240 frames per step of Multiplier; 0 and -1 are raised to 1 (240) and 9 or 99
  // lowered to 8 (1920), each with an Err log.
  for (const Case& c : cases) {
    // A new capture per case, so an error logged by one value never counts for the next.
    plat::LogCapture log;
    load(std::string("Multiplier: ") + c.value + "\n");
    EXPECT_EQ(works().audioPeriod, c.period) << c.value;
    EXPECT_EQ(log.contains("Multiplier " + std::string(c.value) + " outside 1-8", plat::LogLevel::Err), c.logged)
        << c.value;
    writeSetup(works());
    // The clamp changes only the period; the text written back is the text read, even when out of
    // range.
    EXPECT_EQ(written("Multiplier"), c.value) << "the text is kept as read";
  }
}

TEST_F(SetupFile, ScaledValuesSurviveRepeatedWrites) {
  // A write followed by a read must give the same text back for every value.
  for (int v = 0; v <= 999; ++v) {
    std::string text = std::to_string(v);
    load("SWRescAutoTune: " + text + "\nMaxTemperature: " + text + "\nPeak_ValDec: " + text +
         "\nBTN_longpress_Time: " + text + "\n");
    writeSetup(works());
    readSetup(works());
    writeSetup(works());
    for (const char* key : {"SWRescAutoTune", "MaxTemperature", "Peak_ValDec", "BTN_longpress_Time"})
      ASSERT_EQ(written(key), text) << key;
  }
}

TEST_F(SetupFile, DamagedFileLoadsAndTheNextWriteIsWhole) {
  std::string garbage = "garbage line\n";
  // The explicit length keeps the bytes after the embedded NUL, which the plain literal
  // constructor would stop at.
  garbage += std::string("\x00\x01\xff\xfe binary", 12) + "\n";
  garbage += "Pitch: " + std::string(5000, 'x') + "\n";  // overlong line
  garbage += std::string(300, ':') + "\n";
  garbage += "LinPort: /dev/ttyS1";  // no final line feed
  plat::LogCapture log;
  load(garbage);
  EXPECT_EQ(std::string(works().setup->LinPort), "/dev/ttyS1");
  // The 5000-character Pitch value is cut to nine characters by the field width, and the lines
  // after it still parse.
  EXPECT_EQ(std::string(works().setup->Pitch), "xxxxxxxxx");
  writeSetup(works());
  EXPECT_EQ(splitLines(readFile(file())).size(), kSetupKeyCount);
  // The final line without a line feed is still read, as the Info listing shows.
  EXPECT_TRUE(log.contains("LinPort: -/dev/ttyS1-", plat::LogLevel::Info));
}

// The listing logs every key with its value between dashes, keys with a mirror adding it (Divide 7
// as -7- -7-, OffsetPlot -155 as -15); keys absent from the file show their defaults, such as
// Pitch 2500.
TEST_F(SetupFile, ListingShowsEverySettingWithItsMirror) {
  plat::LogCapture log;
  load("SWRescAutoTune: 250\nOffsetPlot: -155\nDivide: 7\nTUNEenabled: 1\nNumBanco: 4\n");
  EXPECT_TRUE(log.contains("SWRescAutoTune: -250-", plat::LogLevel::Info));
  EXPECT_TRUE(log.contains("OffsetPlot: --15-", plat::LogLevel::Info));
  EXPECT_TRUE(log.contains("Divide: -7- -7-", plat::LogLevel::Info));
  EXPECT_TRUE(log.contains("MaxTemperature: -600-", plat::LogLevel::Info));
  EXPECT_TRUE(log.contains("NumBanco: -4-", plat::LogLevel::Info));
  EXPECT_TRUE(log.contains("EnableKeyb: -1-", plat::LogLevel::Info));
  EXPECT_TRUE(log.contains("Pitch: -2500-", plat::LogLevel::Info));
}

TEST_F(SetupFile, InitSetupRestoresTheDefaults) {
  // initSetup resets loaded values (MaxTemperature 700 back to 60.0, NumBanco 5 back to 1) and
  // also runtime state such as freq, without reading the file.
  load("MaxTemperature: 700\nNumBanco: 5\n");
  works().freq = 7000000;
  initSetup(works());
  EXPECT_FLOAT_EQ(works().maxTemperature, 60.0f);
  EXPECT_EQ(works().numBanco, 1);
  EXPECT_EQ(works().freq, 14070000u);
  EXPECT_STREQ(works().defaultPass, "varnopairkey");
  EXPECT_EQ(std::string(works().setup->Pitch), "2500");
}

// A factory reset runs while workers read the run conditions: a flag already
// at its default never shows another value on the way.
TEST_F(SetupFile, InitSetupNeverShowsAFlagAnotherValue) {
  // The worker counts every read of these six atomic flags that is not '0'; 20000 resets give it
  // many chances to catch a value written on the way to the default.
  SetupRecord& rec = *works().setup;
  std::atomic<bool> resetting{true};
  std::atomic<int> flashes{0};
  std::thread worker([&] {
    while (resetting)
      for (const std::atomic<char>* flag : {&rec.EnableSpi, &rec.EnableRead, &rec.EnableWrite, &rec.EnableCAT,
                                            &rec.EnableFFT, &rec.AutoTuneTipo})
        if (flag->load() != '0') ++flashes;
  });
  for (int i = 0; i < 20000; ++i) initSetup(works());
  resetting = false;
  worker.join();
  EXPECT_EQ(flashes, 0);
}

}  // namespace
}  // namespace varno::test
