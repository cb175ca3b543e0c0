/*
 * Plays the station's shell against a directory tree. run and readLines both record the command in
 * the kept window and as a line appended to the log. They then block if the command is scripted to
 * hang, and then apply any failure status set by prefix. run goes on to act out rm under the root,
 * while readLines gives a scripted answer file's lines or a built-in answer. endAll releases
 * hanging commands by bumping a counter they wait on.
 */
#include "sim/emulated_shell.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/log.h"

namespace varno::sim {

namespace fs = std::filesystem;

EmulatedShell::EmulatedShell(std::string root, size_t keptCommands)
    : root_(std::move(root)), commands_(keptCommands) {
  // Makes ROOT/sim so the command log can be appended to from the first command.
  fs::create_directories(root_ + "/sim");
}

void EmulatedShell::record(const std::string& command) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push(command);
  std::ofstream(logFile(), std::ios::app) << command << '\n';
}

int EmulatedShell::statusFor(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // results_ is ordered by key, so the first prefix in that order wins: with "mount" and "mount
  // /x" both set, "mount /x y" gets the status of "mount".
  for (const auto& [prefix, status] : results_)
    if (command.compare(0, prefix.size(), prefix) == 0) return status;
  return 0;
}

int EmulatedShell::removeUnderRoot(const std::string& command) {
  std::istringstream words(command);
  std::string word;
  words >> word;  // "rm"
  bool recursive = false;
  int status = 0;
  while (words >> word) {
    if (word.front() == '-') {
      // Options apply only to the paths after them: "rm /a -r" removes /a without recursion.
      recursive = recursive || word.find('r') != std::string::npos;
      continue;
    }
    if (word.front() != '/') continue;  // only station paths are simulated
    const fs::path path(word);
    if (std::find(path.begin(), path.end(), fs::path("..")) != path.end()) {
      // Joined to the root, ".." would reach files outside the simulation.
      plat::logErr("simulated shell: rm refuses %s: it leaves the root", word.c_str());
      status = 1;
      continue;
    }
    // Removal errors are dropped, so a missing path still leaves status 0.
    std::error_code ec;
    fs::path target = root_ + word;
    if (recursive)
      fs::remove_all(target, ec);
    else
      fs::remove(target, ec);
  }
  return status;
}

bool EmulatedShell::hung(const std::string& command, plat::ShellLimit limit) {
  // The first word with its directory removed: "/usr/bin/my_temp -x" looks for sim/hang/my_temp.
  const std::string first = command.substr(0, command.find(' '));
  const std::string name = fs::path(first).filename().string();
  std::error_code ec;
  if (name.empty() || !fs::exists(root_ + "/sim/hang/" + name, ec)) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  // Only an endAll after this snapshot releases the command; an earlier one does not.
  const unsigned endingsBefore = endings_;
  ++hanging_;
  const bool endedByStop = ended_.wait_for(lock, limit, [&] { return endings_ != endingsBefore; });
  --hanging_;
  if (endedByStop)
    plat::logInfo("simulated shell: %s ended by the stop", command.c_str());
  else
    plat::logErr("simulated shell: %s hung past its limit: ended", command.c_str());
  // Either way the command counts as killed: run returns -1 and readLines false.
  return true;
}

void EmulatedShell::endAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++endings_;
  ended_.notify_all();
}

int EmulatedShell::run(const std::string& command, plat::ShellLimit limit) {
  record(command);
  if (hung(command, limit)) return -1;
  int status = statusFor(command);
  // rm is acted out only when no failure status was set for it.
  if (status == 0 && command.compare(0, 3, "rm ") == 0) status = removeUnderRoot(command);
  return status;
}

std::vector<std::string> EmulatedShell::lsusb(const std::string& pipeline) const {
  std::vector<std::string> lines;
  std::ifstream bus(root_ + "/sim/lsusb");
  if (bus) {
    for (std::string line; std::getline(bus, line);)
      if (!line.empty()) lines.push_back(line);
  } else {
    lines = {"Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub",
             "Bus 001 Device 004: ID 0d8c:01af C-Media Electronics, Inc. USB Audio Device",
             "Bus 001 Device 005: ID 6b2d:0d41 ZOL receiver"};
  }
  std::istringstream stages(pipeline);
  std::string stage;
  // The arguments of lsusb itself are ignored.
  std::getline(stages, stage, '|');  // lsusb itself
  while (std::getline(stages, stage, '|')) {
    std::istringstream words(stage);
    std::string command, argument;
    words >> command >> argument;
    if (command == "grep") {
      // Only the first word after grep is matched: "grep C-Media Electronics" keeps the lines
      // holding "C-Media".
      std::erase_if(lines, [&](const std::string& line) { return line.find(argument) == std::string::npos; });
    } else if (command == "wc" && argument == "-l") {
      // With the three built-in lines this leaves {"3"}.
      lines = {std::to_string(lines.size())};
    }
  }
  return lines;
}

bool EmulatedShell::readLines(const std::string& command, std::vector<std::string>& lines, plat::ShellLimit limit) {
  record(command);
  if (hung(command, limit)) return false;
  if (statusFor(command) != 0) return false;
  // A scripted file's lines are appended to lines, while the built-in answers below replace its
  // contents; any other command succeeds with lines untouched.
  if (scriptedAnswer(command, lines)) return true;
  if (command == "my_temp") {
    lines = {"47.2", "temp=45.6'C"};
  } else if (command == "my_tavo") {
    lines = {"00.064 001.000", "Up to date"};
  } else if (command.compare(0, 5, "lsusb") == 0) {
    lines = lsusb(command);
  }
  return true;
}

bool EmulatedShell::scriptedAnswer(const std::string& command, std::vector<std::string>& lines) const {
  // Only a plain program name names a file under answers/.
  if (command.empty() || command.find_first_of("/ .") != std::string::npos) return false;
  std::ifstream answer(root_ + "/sim/answers/" + command, std::ios::binary);
  if (!answer) return false;
  for (std::string line; std::getline(answer, line);) lines.push_back(line);
  return true;
}

void EmulatedShell::setResult(const std::string& prefix, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clearing removes the entry, so statusFor falls back to success.
  if (status == 0)
    results_.erase(prefix);
  else
    results_[prefix] = status;
}

int EmulatedShell::hanging() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hanging_;
}

std::vector<std::string> EmulatedShell::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_.items();
}

}  // namespace varno::sim
