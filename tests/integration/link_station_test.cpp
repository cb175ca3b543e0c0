// The whole station on simulated hardware: the simulated micro's side of the
// wire shows the start-up list, then the status/frequency poll alternation with
// correct CRCs; a silenced micro raises the communication error and polling
// resumes when it answers again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {


void control(const std::string& fifo, const std::string& line) {
  int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << fifo;
  ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(fd);
}

TEST(LinkStation, StartUpListThenPollsAndRecoveryFromSilence) {
  TempDir root;
  const std::string ampLog = root.path() + "/sim/amp.log";
  const std::string stationLog = root.path() + "/sim/varno.log";
  CommandResult result;
  std::thread station([&] {
    result = runCommand(std::string(VARNO_SIM_BINARY) + " --root " + root.path() + " --quick --seconds 15");
  });

  ASSERT_TRUE(waitForText(stationLog, "Impostazioni Moltiplicatore OK"));  // the last start-up reply
  control(root.path() + "/sim/amp", "silent\n");
  EXPECT_TRUE(waitForText(stationLog, "STOP RETRAY!! "));
  const size_t resumeFrom = readFile(ampLog).size();
  control(root.path() + "/sim/amp", "normal\n");
  EXPECT_TRUE(waitForText(ampLog, "< ", resumeFrom));
  station.join();
  EXPECT_EQ(result.status, 0) << result.output;

  // Every command on the wire carries its CRC in lower-case digits.
  std::vector<std::string> sent;
  for (const std::string& line : splitLines(readFile(ampLog))) {
    if (line.rfind("> ", 0) != 0) continue;
    const std::string frame = line.substr(2);
    const std::string text = frame.substr(2);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x",
                  sim::linkCrc8(text));
    EXPECT_EQ(frame.substr(0, 2), digits) << frame;
    sent.push_back(text);
  }

  // The start-up list, one command per status poll.
  const std::vector<std::string> startUp = {"VSM;", "ER0000;", "ER0001;", "ER0002;", "ER0003;", "MP0;"};
  ASSERT_GE(sent.size(), 2 * startUp.size());
  for (size_t i = 0; i < startUp.size(); ++i) {
    EXPECT_EQ(sent[2 * i], "ST;") << i;
    EXPECT_EQ(sent[2 * i + 1], startUp[i]) << i;
  }
  std::vector<std::string> rest;
  size_t cm = 0;
  for (size_t i = 2 * startUp.size(); i < sent.size(); ++i) {
    if (sent[i] == "CM1.000000000;") cm = i;
    if (sent[i] != "ST;" && sent[i] != "FM;") rest.push_back(sent[i].substr(0, 2));
    if (cm) break;
  }
  EXPECT_EQ(rest, (std::vector<std::string>{"TS", "FN", "AN", "SA", "FS", "MT", "PS", "GM", "GS", "CP", "MR", "CM"}));
  // Then the poll alternation, which the silence interrupted and which has resumed by the end.
  EXPECT_EQ(sent[cm + 1], "ST;");
  ASSERT_GT(sent.size(), cm + 12);
  for (size_t i = sent.size() - 6; i < sent.size() - 1; ++i) EXPECT_NE(sent[i], sent[i + 1]) << i;
}

}  // namespace
}  // namespace varno::test
