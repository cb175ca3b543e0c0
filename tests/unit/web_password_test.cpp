// The browser panel's pass word: salted PBKDF2 hashes, their file, and the
// settings-file writer that stores them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/paths.h"
#include "station/settings_files.h"
#include "tests/support/test_support.h"
#include "web/password.h"

namespace varno::test {
namespace {

// Parsing refuses 999 iterations, so 1000 is the lowest count that round-trips.
constexpr uint32_t kFewIterations = 1000;  // the smallest count a file may hold: quick tests

TEST(WebPassword, OnlyTheSamePassWordMatchesItsHash) {
  auto hash = hashWebPassword("copper wire", kFewIterations);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(verifyWebPassword(*hash, "copper wire"));
  // Verification is exact: an empty string, a prefix, a trailing space or newline, or a case
  // change all fail.
  for (const char* wrong : {"", "copper wir", "copper wire ", "Copper wire", "copper wire\n"})
    EXPECT_FALSE(verifyWebPassword(*hash, wrong)) << '"' << wrong << '"';
  // A fresh salt each time: the same pass word never gives the same line.
  auto again = hashWebPassword("copper wire", kFewIterations);
  ASSERT_TRUE(again);
  EXPECT_NE(hash->salt, again->salt);
  EXPECT_NE(hash->hash, again->hash);
}

TEST(WebPassword, EmptyAndOverlongPassWordsAreRefused) {
  // The empty pass word is refused even with the default iteration count. The length limit is
  // inclusive: kWebPassMaxLength characters hash, one more does not.
  EXPECT_FALSE(hashWebPassword(""));
  EXPECT_FALSE(hashWebPassword(std::string(kWebPassMaxLength + 1, 'x'), kFewIterations));
  EXPECT_TRUE(hashWebPassword(std::string(kWebPassMaxLength, 'x'), kFewIterations));
}

TEST(WebPassword, FileTextRoundTripsAndHoldsNoPassWord) {
  auto hash = hashWebPassword("antenna-42", kFewIterations);
  ASSERT_TRUE(hash);
  // The file text is checked to contain no plain pass word, and parsing it back keeps the
  // iteration count.
  std::string text = webPassFileText(*hash);
  EXPECT_EQ(text.find("antenna-42"), std::string::npos);
  auto back = parseWebPassFile(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->iterations, kFewIterations);
  EXPECT_TRUE(verifyWebPassword(*back, "antenna-42"));
}

TEST(WebPassword, BrokenFilesAreNoHash) {
  // A valid line is "pbkdf2-sha256 ITERATIONS SALT HASH" with 32 lowercase hex salt digits and 64
  // hash digits. Each case breaks one part. 99999999999 is far beyond what the uint32_t iteration
  // count holds.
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
  // The file is written between a writable remount of /opt/set and a read-only one. These two are
  // the only shell commands.
  ASSERT_EQ(setWebPassword("feed line"), 0);
  auto stored = readWebPassword();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(verifyWebPassword(*stored, "feed line"));
  EXPECT_EQ(station.sim().shell().commands(),
            (std::vector<std::string>{"mount -o remount defaults,rw /opt/set", "mount -v -n -o remount -r /opt/set"}));
  // A refused pass word returns -1 and leaves the file untouched, so the old one still verifies.
  EXPECT_EQ(setWebPassword(""), -1);  // refused: the stored one stays
  EXPECT_TRUE(verifyWebPassword(*readWebPassword(), "feed line"));
}

TEST(WebPassword, AGuessComesAtMostOnceASecondFromEachClient) {
  GuessSpacing guesses;
  const uint64_t t0 = 50000, gap = GuessSpacing::kSpacingMs;
  const struct {
    const char* client;
    uint64_t at;
    bool checked;
  } steps[] = {
      {"10.0.0.2", t0, true},           {"10.0.0.2", t0, false},          {"10.0.0.2", t0 + gap - 1, false},
      {"10.0.0.3", t0 + 1, true},       {"10.0.0.2", t0 + gap, true},     {"10.0.0.2", t0 + gap + 1, false},
      {"10.0.0.3", t0 + gap + 1, true},
  };
  for (size_t i = 0; i < std::size(steps); ++i)
    EXPECT_EQ(guesses.take(steps[i].client, steps[i].at), steps[i].checked) << "step " << i;
  // A right guess: the next one is taken at once.
  guesses.forget("10.0.0.2");
  EXPECT_TRUE(guesses.take("10.0.0.2", t0 + gap + 2));
}

TEST(WebPassword, AFloodOfAddressesWaitsForSpacingsToRunOut) {
  GuessSpacing guesses;
  const uint64_t t0 = 50000;
  // When the table already holds kMaxClients spacings, a new address is refused until they have
  // run out a full kSpacingMs later.
  for (size_t i = 0; i < GuessSpacing::kMaxClients; ++i) ASSERT_TRUE(guesses.take(std::to_string(i), t0));
  EXPECT_FALSE(guesses.take("newcomer", t0 + 1));
  EXPECT_TRUE(guesses.take("newcomer", t0 + GuessSpacing::kSpacingMs));
}

// The hash file is its owner's alone whatever the umask; the other settings
// files stay readable by all.
TEST(WebPassword, TheHashFileIsTheOwnersAlone) {
  SimStation station;
  const auto mode = [](const char* stationPath) {
    struct stat st {};
    // A failed stat gives 01000000, which lies outside 07777 and so matches no expected mode.
    return ::stat(plat::hostPath(stationPath).c_str(), &st) == 0 ? (st.st_mode & 07777) : 01000000u;
  };
  // The old umask is saved here and restored after the loop so later tests see it unchanged.
  const mode_t was = ::umask(0);
  for (mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE(mask);
    ::umask(mask);
    ASSERT_EQ(setWebPassword("feed line"), 0);
    EXPECT_EQ(mode(kWebPassFile), 0600u);
    ASSERT_EQ(writeSettingsFile("/opt/set/web.txt", "Port: 8080\n"), 0);
    EXPECT_EQ(mode("/opt/set/web.txt"), 0644u);
  }
  ::umask(was);
}

}  // namespace
}  // namespace varno::test
