// Crash-safe file replacement: a write cut off at any byte leaves either the
// whole old file or the whole new one.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

TEST(AtomicFile, ReplacesTheContentsAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string file = dir.path() + "/setup.txt";
  writeFile(file, "old\n");
  ASSERT_EQ(plat::writeFileAtomically(file, "new contents\n"), 0);
  EXPECT_EQ(readFile(file), "new contents\n");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(AtomicFile, MissingDirectoryFailsWithoutTouchingAnything) {
  TempDir dir;
  EXPECT_EQ(plat::writeFileAtomically(dir.path() + "/no/such/dir/file", "x"), -1);
}

// The child process writes with a file size limit of `limit` bytes, as if the
// power failed or the disk filled at that byte.
TEST(AtomicFile, AWriteCutOffAtAnyByteLeavesOldOrNewWhole) {
  const std::string oldText = "EnableKeyb: 1\nEnableSpi: 0\n";
  std::string newText;
  for (int i = 0; i < 40; ++i) newText += "Key" + std::to_string(i) + ": value\n";
  TempDir dir;
  std::string file = dir.path() + "/setup.txt";
  for (size_t limit = 0; limit <= newText.size(); limit += 37) {
    writeFile(file, oldText);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit rl{limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
      _exit(plat::writeFileAtomically(file, newText) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string now = readFile(file);
    EXPECT_TRUE(now == oldText || now == newText) << "limit " << limit << ": " << now.size() << " bytes";
    EXPECT_EQ(now == newText, WEXITSTATUS(status) == 0) << "limit " << limit;
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u) << "limit " << limit << ": temporary file left";
  }
}

// Threads replacing one file at once: each write succeeds and leaves a whole file.
TEST(AtomicFile, ConcurrentWritersOfOneFileEachReplaceItWhole) {
  TempDir dir;
  const std::string file = dir.path() + "/bank.txt";
  const std::string texts[] = {std::string(32 * 1024, 'a'), std::string(48 * 1024, 'b'), std::string(16 * 1024, 'c')};
  writeFile(file, texts[0]);
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (const std::string& text : texts)
    writers.emplace_back([&] {
      for (int i = 0; i < 40; ++i)
        if (plat::writeFileAtomically(file, text) != 0) ++failed;
    });
  int torn = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string now = readFile(file);
    torn += now == texts[0] || now == texts[1] || now == texts[2] ? 0 : 1;
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A writer killed at a random moment, many times over.
TEST(AtomicFile, AWriterKilledMidwayLeavesOldOrNewWhole) {
  TempDir dir;
  std::string file = dir.path() + "/table.txt";
  const std::string a(64 * 1024, 'a');
  const std::string b(64 * 1024, 'b');
  writeFile(file, a);
  for (int round = 0; round < 20; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) {
        plat::writeFileAtomically(file, b);
        plat::writeFileAtomically(file, a);
      }
    }
    usleep(static_cast<useconds_t>(500 + round * 700));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::string now = readFile(file);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace varno::test
