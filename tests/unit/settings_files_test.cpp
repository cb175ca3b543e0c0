// Writing the settings directory from several workers at once: every write
// goes through whole, a reader never sees a torn or empty file, and the
// directory is never remounted read-only in the middle of another write.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "station/settings_files.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

constexpr size_t kBodyLines = 200;

// A file text that tells who wrote it and shows at once whether it is whole.
std::string contentsOf(int writer, int round) {
  char header[40];
  std::snprintf(header, sizeof header, "begin %d %d\n", writer, round);
  std::string text = header;
  for (size_t i = 0; i < kBodyLines; ++i) {
    char line[24];
    std::snprintf(line, sizeof line, "Line%zu: 0123456789\n", i % 10);
    text += line;
  }
  text += "end\n";
  return text;
}

// True when text is exactly one of the texts contentsOf makes.
bool isWhole(const std::string& text) {
  int writer = -1, round = -1;
  if (std::sscanf(text.c_str(), "begin %d %d\n", &writer, &round) != 2) return false;
  return text == contentsOf(writer, round);
}

TEST(SettingsFiles, ConcurrentWritersEachReplaceTheirFileWhole) {
  SimStation station;
  const std::vector<std::string> files = {"/opt/set/setup.txt", "/opt/set/filter.txt", "/opt/set/bank1.txt"};
  for (const std::string& f : files) writeFile(station.host(f), contentsOf(9, 0));

  constexpr int kWriters = 4;
  constexpr int kRounds = 25;
  std::atomic<int> failedWrites{0};
  std::atomic<bool> writing{true};
  std::vector<std::string> tornReads;
  int reads = 0;
  std::thread reader([&] {
    while (writing) {
      for (const std::string& f : files) {
        std::string text = readFile(station.host(f));
        ++reads;
        if (!isWhole(text)) tornReads.push_back(f);
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 1; round <= kRounds; ++round)
        for (const std::string& f : files)
          if (writeSettingsFile(f.c_str(), contentsOf(w, round)) != 0) ++failedWrites;
    });
  }
  for (std::thread& t : writers) t.join();
  writing = false;
  reader.join();

  EXPECT_EQ(failedWrites, 0);
  EXPECT_EQ(tornReads.size(), 0u) << "of " << reads << " reads; first: " << (tornReads.empty() ? "" : tornReads[0]);
  for (const std::string& f : files) {
    const std::string text = readFile(station.host(f));
    int writer = -1, round = -1;
    EXPECT_TRUE(isWhole(text) && std::sscanf(text.c_str(), "begin %d %d", &writer, &round) == 2 && round == kRounds)
        << f;
  }
  // Nothing but the files themselves is left in the directory.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(station.host("/opt/set")))
    entries += e.path().extension() == ".txt" ? 0 : 1;
  EXPECT_EQ(entries, 0u) << "temporary files left behind";

  // Each read-write remount is followed by its own read-only remount.
  const std::vector<std::string> cmds = station.sim().shell().commands();
  ASSERT_EQ(cmds.size(), 2u * kWriters * kRounds * files.size());
  for (size_t i = 0; i < cmds.size(); ++i)
    ASSERT_EQ(cmds[i], i % 2 == 0 ? "mount -o remount defaults,rw /opt/set" : "mount -v -n -o remount -r /opt/set")
        << "command " << i;
}

}  // namespace
}  // namespace varno::test
