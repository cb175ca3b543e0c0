// Decoding of the micro's replies into the station record, and the status text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "link/fan.h"
#include "link/linear.h"
#include "link/metering.h"
#include "link/replies.h"
#include "platform/log.h"
#include "station/works.h"

namespace varno::test {
namespace {

// Decodes a reply given as its text (from the first letter to the ';'). The
// text is copied into a buffer of exactly its size, so that a read past the
// frame is caught by the address sanitizer.
unsigned decode(Works& w, const std::string& text) {
  std::vector<char> frame(text.begin(), text.end());
  return DecodeCatCmd(w, frame.data(), frame.size() + 2);
}

// "ST" reply from its fields.
std::string status(const char* s12, int pwin, int fwd, int refl, int current, int t1, int t2, const char* prot,
                   int peak = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "ST%s%04d%04d%04d%04d%04d%04d%s00%04d;", s12, pwin, fwd, refl, current, t1, t2,
                prot, peak);
  return buf;
}

class Replies : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(w.errTab[15].line2, "---");
    linearProcessStatus = kLinkWaitReply;
    w.maxTemperature = 60.0f;  // the start-up limits
    w.maxTemperature2 = 80.0f;
  }
  Works w;  // no band table: the built-in calibration
};

TEST_F(Replies, StatusMeasurementsUseTheCalibration) {
  EXPECT_EQ(decode(w, status("08", 1000, 3000, 300, 2048, 2048, 1000, "00")), 10u);
  EXPECT_EQ(w.stStatus1, 0);
  EXPECT_EQ(w.stStatus2, 8);
  EXPECT_EQ(w.rawFwd, 3000);
  EXPECT_NEAR(w.pwrIn, 5.50781033e-06 * 1e6, 1e-3);
  EXPECT_NEAR(w.pwrFwd, 5.15657894e-06 * 9e6, 1e-3);
  const double refl = 3.32627542e-06 * 9e4 - 0.007 * w.pwrFwd;
  EXPECT_NEAR(w.pwrRefl, refl > 0 ? refl : 0, 1e-4);
  EXPECT_FLOAT_EQ(w.swr, 1);  // the corrected reflection is 0
  EXPECT_FLOAT_EQ(w.rawCurrent, 2048);
}

TEST_F(Replies, NegativeCorrectedReflectionIsZero) {
  decode(w, status("00", 0, 3000, 10, 0, 2048, 2048, "00"));
  EXPECT_FLOAT_EQ(w.pwrRefl, 0);
}

// The second PA's sensor through the status replies: warning 24 near the
// limit, alarm 22 with its protection commands, latched end 21 once cooled.
// A shorted sensor (count 0) reads the top of the range, 80 degrees, which
// is an alarm at the start-up limit of 80 and at any higher one.
TEST(SecondPaTemperature, WarningAlarmAndEnd) {
  for (float limit : {80.0f, 100.0f}) {
    Works w;
    w.errorsMasked = 0;
    w.isteresi1 = 3;
    w.maxTemperature = 60.0f;
    w.maxTemperature2 = limit;
    // Replies at one PA2 count until done holds (at most 200); the commands
    // queued meanwhile, those the link took after each reply first.
    auto replyUntil = [&](int count, auto done) {
      std::vector<int> sent;
      for (int i = 0; i < 200 && !done(); ++i) {
        decode(w, status("00", 0, 0, 0, 0, 2048, count, "00"));
        if (linearProcessStatus != kCmdFrequencyQuery) sent.push_back(linearProcessStatus);
      }
      EXPECT_TRUE(done()) << "limit " << limit << ", count " << count;
      while (!cmdRingEmpty(w)) sent.push_back(cmdRingPop(w));
      return sent;
    };
    if (limit == 80.0f) {
      w.tempPa2 = 78.0f;
      EXPECT_TRUE(replyUntil(503, [&] { return ExistError(w, 24); }).empty());  // 77.4 degrees
    }
    EXPECT_EQ(replyUntil(0, [&] { return ExistError(w, 22); }), (std::vector<int>{18, 16, 20})) << "limit " << limit;
    EXPECT_FLOAT_EQ(w.tempPa2, 80.0f);
    EXPECT_FALSE(ExistError(w, 24));
    EXPECT_EQ(replyUntil(2048, [&] { return ExistError(w, 21); }), std::vector<int>{20}) << "limit " << limit;
    EXPECT_FALSE(ExistError(w, 22));
  }
}

TEST_F(Replies, TemperaturesAreSmoothed) {
  decode(w, status("00", 0, 0, 0, 0, 2048, 3000, "00"));
  // The two sensors sit at different offsets and read different temperatures.
  EXPECT_NEAR(w.tempPa1, 25.0f, 0.05f);  // the first reading is stored as it is
  EXPECT_NEAR(w.tempPa2, 3.57f, 0.05f);
  w.tempPa1 = 40.0f;
  decode(w, status("00", 0, 0, 0, 0, 1000, 3000, "00"));
  EXPECT_FLOAT_EQ(w.tempPa1, (40.0f * 9 + CalcolaTemp(1000)) / 10);
}

TEST_F(Replies, PeakFieldIsReadOnlyWhenEnabledAndCapped) {
  decode(w, status("00", 0, 0, 0, 0, 2048, 2048, "00", 3000));
  EXPECT_FLOAT_EQ(w.pwrPeakIn, 0);
  w.enablePwrPeak = 1;
  decode(w, status("00", 0, 0, 0, 0, 2048, 2048, "00", 3000));
  EXPECT_FLOAT_EQ(w.pwrPeakIn, 5.15657894e-06f * 9e6f);
  decode(w, status("00", 0, 0, 0, 0, 2048, 2048, "00", 4000));
  EXPECT_FLOAT_EQ(w.pwrPeakIn, 70);
  w.modelVariant = '1';
  decode(w, status("00", 0, 0, 0, 0, 2048, 2048, "00", 9999));
  EXPECT_FLOAT_EQ(w.pwrPeakIn, 130);
}

TEST_F(Replies, StatusRaisesTheErrorsOfItsBits) {
  struct Case {
    const char* name;
    const char* s12;
    const char* prot;  // low digit first
    int anValue;
    std::vector<int> codes;
    const char* protectionLine;  // line 2 of error 15
  } const cases[] = {
      {"band protection only (0x41)", "00", "14", 0, {19}, "---"},
      {"reflected and current (0x03)", "00", "30", 0, {15}, "REFL"},
      {"filter and current (0x11)", "00", "11", 0, {15}, "FILTER TX"},
      {"high SWR", "02", "00", 0, {1}, "---"},
      {"input power with AN on", "00", "02", 1, {3}, "---"},
      {"input power with AN off", "00", "02", 0, {}, "---"},
      {"micro reset without the watch armed", "00", "08", 0, {}, "---"},
  };
  for (const Case& c : cases) {
    Works fresh;
    std::strcpy(fresh.errTab[15].line2, "---");
    fresh.maxTemperature = w.maxTemperature.load();
    fresh.maxTemperature2 = w.maxTemperature2.load();
    fresh.anValue = c.anValue;
    decode(fresh, status(c.s12, 0, 0, 0, 0, 2048, 2048, c.prot));
    EXPECT_EQ(listedErrors(fresh), c.codes) << c.name;
    EXPECT_EQ(linkText(fresh.errTab[15].line2), c.protectionLine) << c.name;
  }
}

TEST_F(Replies, MicroResetIsListedOncePerArming) {
  w.microResetFlags = 0x01;  // armed by the MR0 acknowledgement
  decode(w, status("00", 0, 0, 0, 0, 2048, 2048, "08"));
  EXPECT_EQ(listedErrors(w), std::vector<int>{16});
  EXPECT_EQ(w.microResetFlags, 0x03);
  DeleteErrore(w, 16);  // the user cleared it; the micro still reports the reset
  decode(w, status("00", 0, 0, 0, 0, 2048, 2048, "08"));
  EXPECT_TRUE(listedErrors(w).empty());
  decode(w, "MR0;");  // the start-up list sent again re-arms the watch
  decode(w, status("00", 0, 0, 0, 0, 2048, 2048, "08"));
  EXPECT_EQ(listedErrors(w), std::vector<int>{16});
}

TEST_F(Replies, NothingIsRecordedBeforeTheClearAcknowledgement) {
  w.errorsMasked = 1;  // as at start
  w.anValue = 1;
  const std::string everything = status("02", 0, 0, 0, 0, 2048, 2048, "32");  // high SWR, protections 0x23
  decode(w, everything);
  EXPECT_TRUE(listedErrors(w).empty());
  decode(w, "CPFFFF;");
  decode(w, everything);
  EXPECT_EQ(listedErrors(w), (std::vector<int>{15, 3, 1}));
}

// The link rewrites these texts while the screens read them: a reader copying
// them always gets one whole text.
TEST_F(Replies, RewrittenTextsAreReadWhole) {
  std::atomic<bool> decoding{true};
  std::vector<std::string> torn;
  std::thread reader([&] {
    while (decoding) {
      const std::string line = linkText(w.errTab[15].line2);
      const std::string version = linkText(w.microVersion);
      if (line != "---" && line != "I OUT" && line != "FILTER TX") torn.push_back(line);
      if (!version.empty() && version != "1.02.03" && version != "7.65.43") torn.push_back(version);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    decode(w, status("00", 0, 0, 0, 0, 2048, 2048, i % 2 ? "10" : "01"));
    decode(w, i % 2 ? "VSM1.02.03;" : "VSM7.65.43;");
  }
  decoding = false;
  reader.join();
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn copies, first \"" << (torn.empty() ? "" : torn[0]) << "\"";
}

TEST_F(Replies, UserClearedDisplayIsReleasedWhenProtectionsEnd) {
  w.errFlags = 0x03;
  decode(w, status("04", 0, 0, 0, 0, 2048, 2048, "00"));  // holding protection, no trips
  EXPECT_EQ(w.errFlags, 0);
}

TEST_F(Replies, BypassFollowsTheMicroOnlyWhenCommanded) {
  w.bypassState = 0;
  w.bypassCmd = 0;
  decode(w, status("08", 0, 0, 0, 0, 2048, 2048, "00"));
  EXPECT_EQ(w.bypassState, 0);  // not commanded: kept
  w.bypassCmd = 1;
  decode(w, status("08", 0, 0, 0, 0, 2048, 2048, "00"));
  EXPECT_EQ(w.bypassState, 1);
}

TEST_F(Replies, AttenuatorFollowsTheMicroWhenNoChangeIsInFlight) {
  w.attenuator = 0;
  w.attAck = 1;  // a change is in flight
  decode(w, status("C0", 0, 0, 0, 0, 2048, 2048, "00"));
  EXPECT_EQ(w.attenuator, 0);
  w.attAck = 0;
  decode(w, status("C0", 0, 0, 0, 0, 2048, 2048, "00"));
  EXPECT_EQ(w.attenuator, 3);
  EXPECT_EQ(w.attLabel, 3);
  decode(w, status("40", 0, 0, 0, 0, 2048, 2048, "00"));
  EXPECT_EQ(w.attenuator, 3);  // attAck (0) no longer equals the setting
}

TEST_F(Replies, StatusChoosesTheNextCommand) {
  decode(w, status("00", 0, 0, 0, 0, 2048, 2048, "00"));
  EXPECT_EQ(linearProcessStatus, kLinkFreqPoll);
  IncPNTIn_CMDLinear(21, w);
  decode(w, status("00", 0, 0, 0, 0, 2048, 2048, "00"));
  EXPECT_EQ(linearProcessStatus, 21);
  EXPECT_TRUE(cmdRingEmpty(w));
  w.tunePhase = 2;
  decode(w, status("00", 0, 0, 0, 0, 2048, 2048, "00"));
  EXPECT_EQ(linearProcessStatus, kCmdClearProtections);
  EXPECT_EQ(w.tunePhase, 1);
  decode(w, status("00", 0, 0, 0, 0, 2048, 2048, "00"));
  EXPECT_EQ(linearProcessStatus, kCmdTuneWord);
}

TEST_F(Replies, ShortRepliesLeaveMissingFieldsUnchanged) {
  w.rawFwd = 123;
  w.stProt = 0x07;
  w.freqMeter = 7000000;
  std::strcpy(w.microVersion, "old");
  for (const char* text : {"ST8;", "ST08;", "ST0800000300;", "ST08000003000300030003000300;", "FM0140;",
                           "VS1.0;", "ER00;", "ER00004142;", "ER0002;", "AT1;", "X;", ";", "S;"}) {
    decode(w, text);
  }
  EXPECT_EQ(w.rawFwd, 300);  // from the one reply that reached the forward count
  EXPECT_EQ(w.stProt, 0x07);
  EXPECT_EQ(w.freqMeter, 7000000);
  EXPECT_STREQ(w.microVersion, "old");
  EXPECT_EQ(DecodeCatCmd(w, "4d", 2), 0u);  // two bytes: ignored
}

TEST_F(Replies, ErrorAndUnknownRepliesRetryTheCommand) {
  for (const char* text : {"ST?;", "AN!;", "FM&;", "QQ1;", "X;"}) {
    LastCmdSent(w, 'A', 'N', 21);
    w.retryCount = 0;
    linearProcessStatus = kLinkWaitReply;
    EXPECT_EQ(decode(w, text), 20u) << text;
    EXPECT_EQ(linearProcessStatus, 21) << text;
    EXPECT_EQ(w.retryCount, 1) << text;
  }
}

TEST_F(Replies, FrequencyMeter) {
  decode(w, "FM000001407000;");  // eleven digits from position 3
  EXPECT_EQ(w.freqMeter, 1407000);
  decode(w, "FM099999999999;");  // does not fit: unchanged
  EXPECT_EQ(w.freqMeter, 1407000);
  decode(w, "FM000000000000;");
  EXPECT_EQ(w.freqMeter, 1407000);
  decode(w, "FM000014070000;");
  EXPECT_EQ(w.freqMeter, 14070000);
  EXPECT_EQ(linearProcessStatus, kLinkStatusPoll);
}

TEST_F(Replies, GeneralSettings) {
  plat::LogCapture log;
  decode(w, "GS0123456789;");
  EXPECT_STREQ(w.generalSettings, "0123456789");
  decode(w, "GSab;");
  EXPECT_STREQ(w.generalSettings, "ab23456789");  // the characters copied so far
  EXPECT_TRUE(log.contains("ERRORE!! Impostazioni Generali"));
}

TEST_F(Replies, EepromPages) {
  std::string page0 = "ER0000" + std::string("5641524E4F");
  for (int i = 0; i < 27; ++i) page0 += "20";
  decode(w, page0 + ";");
  EXPECT_STREQ(w.eeprom0, "VARNO                           ");
  decode(w, "ER00020131;");
  EXPECT_EQ(w.modelCode, 1);
  EXPECT_EQ(w.modelVariant, '1');
  EXPECT_EQ(number_ofStep_meter_FWD, 120);
  decode(w, "ER00020130;");
  EXPECT_EQ(number_ofStep_meter_FWD, 60);

  w.pwrMultiplier = 1.0;
  decode(w, "ER0003312E353030303030303030;");  // "1.500000000"
  EXPECT_DOUBLE_EQ(w.pwrMultiplier, 1.5);
  decode(w, "ER0003322E353030303030303030;");  // 2.5: outside (0, 2)
  EXPECT_DOUBLE_EQ(w.pwrMultiplier, 1.5);
  decode(w, "ER00032D312E3030303030303030;");  // -1.0
  EXPECT_DOUBLE_EQ(w.pwrMultiplier, 1.5);
}

TEST_F(Replies, AcknowledgementsAndSmallReplies) {
  w.errorsMasked = 1;
  decode(w, "CPFFFF;");
  EXPECT_EQ(w.errorsMasked, 0);
  decode(w, "MR0;");
  EXPECT_EQ(w.microResetFlags, 0x01);
  decode(w, "AT10;");
  EXPECT_EQ(w.attAck, 2);
  decode(w, "AT2x;");
  EXPECT_EQ(w.attAck, 2);
  decode(w, "AB0;");
  EXPECT_EQ(w.bypassState, 0);
  decode(w, "SA3;");
  EXPECT_EQ(w.numAntenna, 2);
  w.anFlags = 0x10;
  decode(w, "AN1;");
  EXPECT_EQ(w.anValue, 1);
  EXPECT_EQ(w.anFlags, 0x30);
  decode(w, "VSM1.02.03;");
  EXPECT_STREQ(w.microVersion, "1.02.03");
}

// The echo of an "AN1;" sent just before a tune started arrives once the tune
// has set the value to 0: the tune's own "AN%d;" must still say 0.
TEST_F(Replies, LateOperateEchoDoesNotPutTheAmplifierInOperationDuringATune) {
  struct Case {
    int tunePhase;
    const char* reply;
    int anValue;
  } const cases[] = {
      {1, "AN1;", 0},  // the late echo, the tune running
      {1, "AN0;", 0},
      {0, "AN1;", 1},  // no tune: the echo is the amplifier's state
  };
  for (const Case& c : cases) {
    w.tunePhase = c.tunePhase;
    w.anValue = 0;
    decode(w, c.reply);
    EXPECT_EQ(w.anValue, c.anValue) << c.reply << " with the tune phase " << c.tunePhase;
  }
}

TEST(StatusText, LayoutOfTheFiftyThreeBytes) {
  Works w;
  w.antRows = 1;
  std::strcpy(w.antTab[0].name, "20m");
  w.antTab[0].fStart = 14000000;
  w.antTab[0].fStop = 14350000;
  w.freq = 14070000;
  w.modeWorkIdx = 1;
  w.attenuator = 2;
  w.numAntenna = 1;
  w.bypassState = 1;
  w.tuneBypass = 1;
  w.swr = 1.5f;
  w.pwrFwd = 60.0f;
  w.pwrIn = 6.25f;
  w.tempPa1 = 35.5f;
  w.tempPa2 = 41.26f;
  w.paVoltAdc = 255;
  w.rawCurrent = 2048;
  w.numBanco = 3;
  w.errList[0] = 4;
  w.errList[1] = 15;
  w.errCount = 2;
  char text[kStatusTextSize];
  CreaBufferDiStato(w, text);
  EXPECT_EQ(std::string(text, 52), "20m 1211B0" "001.50" "060.00" "006.25" "41.3" "21.6" "07.0" "03"
                                   "\x10" "00000000;");  // byte 42: last error code (15) + 1
  EXPECT_EQ(text[52], '\0');

  w.freq = 7000000;
  w.tuneEnabled = 0x80;  // tuner not installed
  w.errCount = 0;
  CreaBufferDiStato(w, text);
  EXPECT_EQ(std::string(text, 10), "----1211N0");
  EXPECT_EQ(text[42], '0');
}

}  // namespace
}  // namespace varno::test
