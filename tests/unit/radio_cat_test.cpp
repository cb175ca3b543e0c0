// CAT text messages and the FT-817 frequency answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "radio/cat.h"
#include "radio/cat_serial.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

// Feeds the stream one character at a time and collects each whole message the splitter reports by
// pointer and length. The splitter keeps a partial message between calls, so one splitter is
// reused across calls.
std::vector<std::string> split(const std::string& stream, CatMessageSplitter& splitter) {
  std::vector<std::string> out;
  for (char c : stream) splitter.feed(c, [&](const char* text, size_t n) { out.emplace_back(text, n); });
  return out;
}

TEST(CatMessages, BackToBackMessagesStayApartWithTheirSemicolons) {
  CatMessageSplitter splitter;
  EXPECT_EQ(split("FA00014200000;MD2;", splitter), (std::vector<std::string>{"FA00014200000;", "MD2;"}));
  EXPECT_EQ(split("IF", splitter), std::vector<std::string>{});
  EXPECT_EQ(split(";", splitter), std::vector<std::string>{"IF;"}) << "a message split across reads";
}

TEST(CatMessages, TwoHundredBytesWithoutSemicolonAreDropped) {
  CatMessageSplitter splitter;
  EXPECT_TRUE(split(std::string(200, 'x'), splitter).empty());
  EXPECT_EQ(splitter.dropped(), 1u);
  EXPECT_EQ(split("ID;", splitter), std::vector<std::string>{"ID;"}) << "a new message begins after the drop";
  // 199 characters plus the semicolon make 200 bytes and still pass; only 200 bytes without a
  // semicolon are dropped.
  const std::string longest = std::string(199, 'y') + ";";
  EXPECT_EQ(split(longest, splitter), std::vector<std::string>{longest});
}

class Ft817Answer : public ::testing::Test {
 protected:
  // The CAT serial state, lastCommandSent included, is global to the decoder, so it is reset
  // before each test.
  void SetUp() override { resetCatSerialState(); }
  void decode(std::vector<uint8_t> answer) {
    // An answer is decoded only after the frequency poll, so that command is recorded as sent
    // first.
    lastCommandSent = kFt817ReadFreqMode;
    DecodeCatSerialCmd(works, answer.data(), answer.size());
  }
  SimStation station;
  Works& works = station.works();
};

TEST_F(Ft817Answer, PackedBcdInTensOfHertz) {
  struct Case {
    std::vector<uint8_t> answer;
    int32_t hz;
  } const cases[] = {
      {{0x00, 0x71, 0x00, 0x00, 0x01}, 7100000},
      {{0x00, 0x07, 0x10, 0x00, 0x01}, 710000},  // eight digits 00071000 of 10 Hz
      {{0x01, 0x42, 0x34, 0x56, 0x02}, 14234560},
      {{0x05, 0x00, 0x01, 0x99, 0x00}, 50001990},
      {{0x99, 0x99, 0x99, 0x99, 0x00}, 999999990},
  };
  // Bytes 0 to 3 hold eight BCD digits in units of 10 Hz: for example 01 42 34 56 reads as
  // 01423456 * 10 = 14234560 Hz. Byte 4 is the mode, and lastCommandSent is cleared once the
  // answer is taken.
  for (const Case& c : cases) {
    decode(c.answer);
    EXPECT_EQ(works.catSerFreq.load(), c.hz);
    EXPECT_EQ(works.modeCat.load(), c.answer[4]);
    EXPECT_EQ(lastCommandSent.load(), 0);
  }
}

TEST_F(Ft817Answer, NonDecimalNibblesKeepTheFrequencyAndShowTheBytes) {
  plat::LogCapture log;
  // A good answer comes first, so each refusal below can be seen keeping 7100000 Hz.
  decode({0x00, 0x71, 0x00, 0x00, 0x01});
  struct Case {
    std::vector<uint8_t> answer;
    const char* shown;
  } const cases[] = {
      {{0x1A, 0x00, 0x00, 0x00, 0x0C}, "CAT FT817 freq not decoded :  1a 00 00 00 0c"},
      {{0x01, 0x4A, 0x00, 0x00, 0x01}, "CAT FT817 freq not decoded :  01 4a 00 00 01"},
      {{0x01, 0x42, 0xF0, 0x00, 0x01}, "CAT FT817 freq not decoded :  01 42 f0 00 01"},
  };
  for (const Case& c : cases) {
    decode(c.answer);
    EXPECT_EQ(works.catSerFreq.load(), 7100000);
    EXPECT_TRUE(log.contains(c.shown)) << c.shown;
  }
  EXPECT_EQ(works.modeCat.load(), 0x01) << "the mode byte is stored even when the frequency is not";
}

TEST_F(Ft817Answer, OnlyAnAnswerToTheFrequencyPollIsDecoded) {
  const uint8_t answer[] = {0x00, 0x07, 0x10, 0x00, 0x01};
  lastCommandSent = 0;
  DecodeCatSerialCmd(works, answer, sizeof answer);
  EXPECT_EQ(works.catSerFreq.load(), 0);
  lastCommandSent = kFt817ReadFreqMode;
  // Four bytes are one short of the answer, so the frequency is not decoded.
  DecodeCatSerialCmd(works, answer, 4);  // short: never read past it
  EXPECT_EQ(works.catSerFreq.load(), 0);
}

}  // namespace
}  // namespace varno::test
