// The control port's line protocol: lines in, requests out; the answers the
// station gives from its own fields; the settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "control/answers.h"
#include "control/control_port.h"
#include "control/protocol.h"
#include "link/command_ring.h"
#include "link/errors.h"
#include "platform/paths.h"
#include "tables/banks.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

using control::Command;
using control::Level;
using control::parseLine;
using control::PowerStat;
using control::Reply;

struct LineCase {
  const char* line;
  Command command;
  // error is checked only when command is Invalid.
  Reply error;  // for Invalid lines
};

TEST(ControlProtocol, LinesBecomeRequests) {
  // Letter forms and backslash long forms map to the same command. Surrounding spaces and a
  // trailing CR are stripped, and empty or '#' lines give None. Unknown commands get
  // NotImplemented. A missing argument, a bad one (zero, negative, 5e9, nan) or an extra one gets
  // InvalidArgument. A control byte or byte 0xFF gets ProtocolError.
  const LineCase cases[] = {
      {"f", Command::GetFreq, Reply::Ok},
      {"\\get_freq", Command::GetFreq, Reply::Ok},
      {"  f  \r", Command::GetFreq, Reply::Ok},
      {"F 14250000", Command::SetFreq, Reply::Ok},
      {"\\set_freq 7.1e6", Command::SetFreq, Reply::Ok},
      {"l SWR", Command::GetLevel, Reply::Ok},
      {"\\get_level pwrforward", Command::GetLevel, Reply::Ok},
      {"\\get_powerstat", Command::GetPowerstat, Reply::Ok},
      {"\\set_powerstat 2", Command::SetPowerstat, Reply::Ok},
      {"\\dump_state", Command::DumpState, Reply::Ok},
      {"_", Command::GetInfo, Reply::Ok},
      {"\\get_info", Command::GetInfo, Reply::Ok},
      {"q", Command::Quit, Reply::Ok},
      {"", Command::None, Reply::Ok},
      {"# a comment", Command::None, Reply::Ok},
      // Refused, with the code the client gets.
      {"x", Command::Invalid, Reply::NotImplemented},
      {"fx", Command::Invalid, Reply::NotImplemented},
      {"\\get_nothing", Command::Invalid, Reply::NotImplemented},
      {"\\", Command::Invalid, Reply::NotImplemented},
      {"+", Command::Invalid, Reply::NotImplemented},
      {"f 12", Command::Invalid, Reply::InvalidArgument},
      {"F", Command::Invalid, Reply::InvalidArgument},
      {"F abc", Command::Invalid, Reply::InvalidArgument},
      {"F 0", Command::Invalid, Reply::InvalidArgument},
      {"F -7000000", Command::Invalid, Reply::InvalidArgument},
      {"F 5e9", Command::Invalid, Reply::InvalidArgument},
      {"F nan", Command::Invalid, Reply::InvalidArgument},
      {"F 7000000 1", Command::Invalid, Reply::InvalidArgument},
      {"l", Command::Invalid, Reply::InvalidArgument},
      {"l NH", Command::Invalid, Reply::InvalidArgument},
      {"\\set_powerstat 3", Command::Invalid, Reply::InvalidArgument},
      {"\\set_powerstat 2x", Command::Invalid, Reply::InvalidArgument},
      {"f\x01", Command::Invalid, Reply::ProtocolError},
      {"l SWR\xff", Command::Invalid, Reply::ProtocolError},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const control::Request r = parseLine(c.line);
    EXPECT_EQ(r.command, c.command);
    if (c.command == Command::Invalid) {
      EXPECT_EQ(r.error, c.error);
    }
  }
}

TEST(ControlProtocol, ArgumentsAreTakenAsGiven) {
  // Frequencies take decimals and exponents and are truncated, so 7100000.4 gives 7100000. "l ?"
  // asks for the level list. powerstat 4 is Operate and 0 is Off.
  EXPECT_EQ(parseLine("F 14250000").frequency, 14250000u);
  EXPECT_EQ(parseLine("F 7100000.4").frequency, 7100000u);
  EXPECT_EQ(parseLine("F 7.1e6").frequency, 7100000u);
  EXPECT_EQ(parseLine("l PWRREFLECTED").level, Level::PwrReflected);
  EXPECT_EQ(parseLine("l ?").level, Level::Query);
  EXPECT_EQ(parseLine("\\set_powerstat 4").powerStat, PowerStat::Operate);
  EXPECT_EQ(parseLine("\\set_powerstat 0").powerStat, PowerStat::Off);
}

TEST(ControlProtocol, OverlongLineIsRefusedWhole) {
  // 'f' plus kMaxLineLength-2 spaces is kMaxLineLength-1 characters, and it parses. Two more
  // spaces push it past the limit, and the whole line is refused even though trimming would leave
  // 'f'.
  const std::string longest(control::kMaxLineLength - 2, ' ');
  EXPECT_EQ(parseLine("f" + longest).command, Command::GetFreq);
  const control::Request r = parseLine("f" + longest + "  ");
  EXPECT_EQ(r.command, Command::Invalid);
  EXPECT_EQ(r.error, Reply::ProtocolError);
}

TEST(ControlProtocol, RepliesInBothProtocols) {
  // Plain replies give the bare value for gets and an RPRT code for sets and failures. A '+'
  // prefix gives a name line, 'name: value' lines and RPRT. '|' and ';' put everything on one line
  // with that separator. Quit and empty lines get no reply. The codes shown are Ok 0,
  // InvalidArgument -1, NotImplemented -4 and NotAvailable -11.
  const std::vector<control::Value> freq{{"Frequency(Hz)", "14250000"}};
  EXPECT_EQ(formatReply(parseLine("f"), freq, Reply::Ok), "14250000\n");
  EXPECT_EQ(formatReply(parseLine("f"), freq, Reply::NotAvailable), "RPRT -11\n");
  EXPECT_EQ(formatReply(parseLine("F 7000000"), {}, Reply::Ok), "RPRT 0\n");
  EXPECT_EQ(formatReply(parseLine("+\\get_freq"), freq, Reply::Ok), "get_freq:\nFrequency(Hz): 14250000\nRPRT 0\n");
  EXPECT_EQ(formatReply(parseLine("|F 7000000"), {}, Reply::Ok), "set_freq: 7000000|RPRT 0\n");
  EXPECT_EQ(formatReply(parseLine(";l SWR"), {{"", "1.5"}}, Reply::Ok), "get_level: SWR;1.5;RPRT 0\n");
  EXPECT_EQ(formatReply(parseLine("+F abc"), {}, Reply::InvalidArgument), "set_freq: abc\nRPRT -1\n");
  EXPECT_EQ(formatReply(parseLine("+zz"), {}, Reply::NotImplemented), "RPRT -4\n");
  EXPECT_EQ(formatReply(parseLine("q"), {}, Reply::Ok), "");
  EXPECT_EQ(formatReply(parseLine(""), {}, Reply::Ok), "");
}

class ControlAnswers : public ::testing::Test {
 protected:
  // Each test starts with a filled error table, errorsMasked 0, work mode 0 and an empty ring. ask
  // answers against the station's works, and the test's calls share one limit.
  void SetUp() override {
    fillErrorTable(w);
    w.errorsMasked = 0;
    w.modeWorkIdx = 0;
    cmdRingClear(w);
  }
  std::string ask(const char* line) { return control::answerRequest(w, parseLine(line), limit); }

  control::ActuationLimit limit;
  SimStation station;
  Works& w = station.works();
};

TEST_F(ControlAnswers, MetersAndFrequencyAreTheStations) {
  w.freq = 14070000;
  w.swr = 2.5f;
  w.pwrFwd = 47.25f;
  w.pwrRefl = 8.5f;
  w.pwrIn = 3.0f;
  w.pwrPeakIn = 51.0f;
  EXPECT_EQ(ask("f"), "14070000\n");
  // SWR prints with six decimals and powers with one, so 47.25 prints as 47.2. dump_state always
  // gives the same three lines.
  EXPECT_EQ(ask("l SWR"), "2.500000\n");
  EXPECT_EQ(ask("l PWRFORWARD"), "47.2\n");
  EXPECT_EQ(ask("l PWRREFLECTED"), "8.5\n");
  EXPECT_EQ(ask("l PWRINPUT"), "3.0\n");
  EXPECT_EQ(ask("l PWRPEAK"), "51.0\n");
  EXPECT_EQ(ask("l ?"), "SWR PWRFORWARD PWRREFLECTED PWRINPUT PWRPEAK FAULT\n");
  w.swr = 0;  // no carrier
  EXPECT_EQ(ask("l SWR"), "1.000000\n");
  EXPECT_EQ(ask("\\dump_state"), "0\n2\ndone\n");
}

TEST_F(ControlAnswers, FaultListsTheActiveErrors) {
  EXPECT_EQ(ask("l FAULT"), "No Fault\n");
  AddErrore(w, 1);
  AddErrore(w, 12);
  // Active errors are joined with ", ". faultText gives the same text without the newline.
  EXPECT_EQ(ask("l FAULT"), "HI SWR error, Auto Tune timeout\n");
  EXPECT_EQ(control::faultText(w), "HI SWR error, Auto Tune timeout");
}

TEST_F(ControlAnswers, GivenFrequencyHoldsUntilTheAmplifierMeasuresAnother) {
  w.freqMeter = 0;
  EXPECT_EQ(ask("F 7100000"), "RPRT 0\n");
  // The given frequency holds in mode 0 while freqMeter is 0, and reading it does not consume it.
  // A measured frequency replaces it. When the measurement drops to 0 the answer is 0, and the
  // given frequency doesn't come back.
  EXPECT_EQ(control::workMode0Frequency(w), 7100000u);
  EXPECT_EQ(control::workMode0Frequency(w), 7100000u);
  w.freqMeter = 14200000;  // the amplifier measured the carrier
  EXPECT_EQ(control::workMode0Frequency(w), 14200000u);
  w.freqMeter = 0;
  EXPECT_EQ(control::workMode0Frequency(w), 0u);
}

TEST_F(ControlAnswers, TransceiverModesRefuseAGivenFrequency) {
  for (int mode : {1, 2}) {
    w.modeWorkIdx = mode;
    // In modes 1 and 2 set_freq answers -11 and givenFreq stays 0.
    EXPECT_EQ(ask("F 7100000"), "RPRT -11\n");
  }
  EXPECT_EQ(w.givenFreq, 0u);
}

TEST_F(ControlAnswers, PowerStatIsTheBypass) {
  w.bypassState = 0;
  w.attenuator = 2;
  // Powerstat 4 means bypassState 0 and 2 means bypassState 1. Stand-by queues 20 and sets
  // attLabel 4. Operate queues the attenuator (14) then 19 and sets attLabel back to the
  // attenuator value 2. Powerstat 1 is accepted with nothing queued, and 0 is refused with -11.
  EXPECT_EQ(ask("\\get_powerstat"), "4\n");
  EXPECT_EQ(ask("\\set_powerstat 2"), "RPRT 0\n");
  EXPECT_EQ(drainCommandRing(w), std::vector<int>{20});  // "AB1;"
  EXPECT_EQ(w.attLabel, 4);
  w.bypassState = 1;
  EXPECT_EQ(ask("\\get_powerstat"), "2\n");
  EXPECT_EQ(ask("\\set_powerstat 4"), "RPRT 0\n");
  EXPECT_EQ(drainCommandRing(w), (std::vector<int>{14, 19}));  // attenuator, "AB0;"
  EXPECT_EQ(w.attLabel, 2);
  EXPECT_EQ(ask("\\set_powerstat 1"), "RPRT 0\n");
  EXPECT_EQ(ask("\\set_powerstat 0"), "RPRT -11\n");
  EXPECT_TRUE(drainCommandRing(w).empty());
}

TEST_F(ControlAnswers, NoStandbyUnderACarrier) {
  w.stStatus2 = 0x01;  // transmitting
  w.bypassState = 0;
  // Stand-by under a carrier answers -9. Operate from bypass answers -11, raises error 17 and
  // queues nothing.
  EXPECT_EQ(ask("\\set_powerstat 2"), "RPRT -9\n");
  w.bypassState = 1;  // the bypassed amplifier carries the transmission: as the panel key
  EXPECT_EQ(ask("\\set_powerstat 4"), "RPRT -11\n");
  EXPECT_TRUE(ExistError(w, 17));
  EXPECT_TRUE(drainCommandRing(w).empty());
}

// A client asking for the state the amplifier is in already: nothing queued
// for the link, the antenna file not rewritten.
TEST_F(ControlAnswers, PowerStatAlreadyInPlaceChangesNothing) {
  // Bank 1's antenna file is removed before each ask, so whether it exists afterwards shows
  // whether the bank was saved.
  const std::string antennaFile = plat::hostPath(antennaFilePath(1));
  w.numBanco = 1;
  const struct {
    int bypass, attLabel;
    const char* line;
  } cases[] = {{1, 4, "\\set_powerstat 2"}, {0, 2, "\\set_powerstat 4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    w.bypassState = c.bypass;
    w.attenuator = 2;
    w.attLabel = static_cast<uint8_t>(c.attLabel);
    std::remove(antennaFile.c_str());
    EXPECT_EQ(ask(c.line), "RPRT 0\n");
    EXPECT_TRUE(drainCommandRing(w).empty());
    EXPECT_FALSE(std::filesystem::exists(antennaFile));
  }
  // The panel already shows stand-by, the amplifier has not followed yet: switched.
  w.bypassState = 0;
  w.attLabel = 4;
  EXPECT_EQ(ask("\\set_powerstat 2"), "RPRT 0\n");
  EXPECT_EQ(drainCommandRing(w), std::vector<int>{20});
  EXPECT_TRUE(std::filesystem::exists(antennaFile));
}

TEST_F(ControlAnswers, ALoopOfSwitchesIsRefusedAfterAFew) {
  w.attenuator = 2;
  std::vector<std::string> answers;
  for (int i = 0; i < 10; ++i) {
    // Each request is a real change, and the limiter refuses most of them after the burst with -9.
    // The ring holds at most two commands for each of the kBurst plus one switches it allows.
    w.bypassState = i % 2;  // the amplifier follows each switch at once
    answers.push_back(ask(i % 2 ? "\\set_powerstat 4" : "\\set_powerstat 2"));
  }
  const auto refused = std::count(answers.begin(), answers.end(), "RPRT -9\n");
  EXPECT_GE(refused, 10 - static_cast<long>(control::ActuationLimit::kBurst) - 1);
  EXPECT_LE(drainCommandRing(w).size(), 2 * (control::ActuationLimit::kBurst + 1));
  // Reading goes on meanwhile.
  EXPECT_EQ(ask("\\get_powerstat").size(), 2u);
}

TEST(ControlActuationLimit, AFewAtOnceThenOneAPeriod) {
  using control::ActuationLimit;
  ActuationLimit limit;
  const uint64_t t0 = 100000;
  const struct {
    uint64_t at;
    bool allowed;
  } steps[] = {
      {t0, true}, {t0, true}, {t0, true}, {t0 + 1, false},                        // the burst spent
      {t0 + ActuationLimit::kRefillMs - 1, false}, {t0 + ActuationLimit::kRefillMs, true},  // one earned
      {t0 + ActuationLimit::kRefillMs, false},
      {t0 + 100 * ActuationLimit::kRefillMs, true}, {t0 + 100 * ActuationLimit::kRefillMs, true},  // idle: the burst
      {t0 + 100 * ActuationLimit::kRefillMs, true}, {t0 + 100 * ActuationLimit::kRefillMs, false},  // again, no more
  };
  // Three takes pass at t0 and the fourth fails. One more is earned exactly kRefillMs after t0,
  // not a millisecond before. After a long idle only three pass again, so idle time never banks
  // more than the burst.
  for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(limit.take(steps[i].at), steps[i].allowed) << "step " << i;
}

TEST(ControlSettingsFile, KeysAndBadValues) {
  // An empty text gives the defaults: enabled, port 4531, bind 127.0.0.1. "off" disables the port.
  // Port 70000 and a bind that is not an address each fall back to the default.
  const ControlSettings defaults = parseControlSettings("");
  EXPECT_TRUE(defaults.enabled);
  EXPECT_EQ(defaults.port, 4531);
  EXPECT_EQ(defaults.bind, "127.0.0.1");

  const ControlSettings lan = parseControlSettings("; LAN\nControlPort: 4529\nControlBind: 0.0.0.0\n");
  EXPECT_EQ(lan.port, 4529);
  EXPECT_EQ(lan.bind, "0.0.0.0");
  EXPECT_FALSE(parseControlSettings("ControlPort: off\n").enabled);

  const ControlSettings bad = parseControlSettings("ControlPort: 70000\nControlBind: example\nColour: red\n");
  EXPECT_EQ(bad.port, 4531);
  EXPECT_EQ(bad.bind, "127.0.0.1");
}

}  // namespace
}  // namespace varno::test
