// The browser panel's pass word: salted PBKDF2 hashes, their file, and the
// settings-file writer that stores them.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "web/password.h"

namespace varno::test {
namespace {

constexpr uint32_t kFewIterations = 1000;  // the smallest count a file may hold: quick tests

TEST(WebPassword, OnlyTheSamePassWordMatchesItsHash) {
  auto hash = hashWebPassword("copper wire", kFewIterations);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(verifyWebPassword(*hash, "copper wire"));
  for (const char* wrong : {"", "copper wir", "copper wire ", "Copper wire", "copper wire\n"})
    EXPECT_FALSE(verifyWebPassword(*hash, wrong)) << '"' << wrong << '"';
  // A fresh salt each time: the same pass word never gives the same line.
  auto again = hashWebPassword("copper wire", kFewIterations);
  ASSERT_TRUE(again);
  EXPECT_NE(hash->salt, again->salt);
  EXPECT_NE(hash->hash, again->hash);
}

TEST(WebPassword, EmptyAndOverlongPassWordsAreRefused) {
  EXPECT_FALSE(hashWebPassword(""));
  EXPECT_FALSE(hashWebPassword(std::string(kWebPassMaxLength + 1, 'x'), kFewIterations));
  EXPECT_TRUE(hashWebPassword(std::string(kWebPassMaxLength, 'x'), kFewIterations));
}

TEST(WebPassword, FileTextRoundTripsAndHoldsNoPassWord) {
  auto hash = hashWebPassword("antenna-42", kFewIterations);
  ASSERT_TRUE(hash);
  std::string text = webPassFileText(*hash);
  EXPECT_EQ(text.find("antenna-42"), std::string::npos);
  auto back = parseWebPassFile(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->iterations, kFewIterations);
  EXPECT_TRUE(verifyWebPassword(*back, "antenna-42"));
}

TEST(WebPassword, BrokenFilesAreNoHash) {
  const std::string salt(32, 'a'), hash(64, 'b');
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"only a comment", "; nothing\n"},
      {"other scheme", "pbkdf2-md5 100000 " + salt + " " + hash + "\n"},
      {"too few iterations", "pbkdf2-sha256 999 " + salt + " " + hash + "\n"},
      {"absurd iterations", "pbkdf2-sha256 99999999999 " + salt + " " + hash + "\n"},
      {"short salt", "pbkdf2-sha256 100000 " + salt.substr(2) + " " + hash + "\n"},
      {"upper-case hex", "pbkdf2-sha256 100000 " + std::string(32, 'A') + " " + hash + "\n"},
      {"missing hash", "pbkdf2-sha256 100000 " + salt + "\n"},
      {"extra field", "pbkdf2-sha256 100000 " + salt + " " + hash + " x\n"},
  };
  for (const Case& c : cases) EXPECT_FALSE(parseWebPassFile(c.text)) << c.why;
}

TEST(WebPassword, SetIsWrittenThroughTheSettingsWriter) {
  SimStation station;
  ASSERT_EQ(setWebPassword("feed line"), 0);
  auto stored = readWebPassword();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(verifyWebPassword(*stored, "feed line"));
  EXPECT_EQ(station.sim().shell().commands(),
            (std::vector<std::string>{"mount -o remount defaults,rw /opt/set", "mount -v -n -o remount -r /opt/set"}));
  EXPECT_EQ(setWebPassword(""), -1);  // refused: the stored one stays
  EXPECT_TRUE(verifyWebPassword(*readWebPassword(), "feed line"));
}

}  // namespace
}  // namespace varno::test
