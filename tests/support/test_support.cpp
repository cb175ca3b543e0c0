/*
 * Shared test helpers: a temporary directory removed with its contents, a simulated station whose
 * record points at locks and parameters it owns, preparation for drawing ticks, descriptor
 * exhaustion, and small file, text and command utilities. SimStation builds the simulator on its
 * own temporary root and then the record. Its destructor stops the record and joins the network
 * restart worker before dropping the simulator. NoFreeDescriptors lowers the open-file limit and
 * holds every remaining descriptor until it is destroyed, when the limit is restored.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "link/command_ring.h"
#include "tables/band_table.h"
#include "ui/screens.h"
#include "main/setup.h"
#include "main/station.h"
#include "station/workers.h"

namespace varno::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varno-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the path of the created directory.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

SimStation::SimStation(sim::SimOptions options) {
  // The root and quick start always override whatever the caller put in options.
  options.root = root_.path();
  options.quick = true;
  sim_ = std::make_unique<sim::Simulator>(options);
  works_ = std::make_unique<Works>();
  works_->setup = &setup_;
  works_->wsMutex = &wsMutex_;
  works_->sendMutex = &sendMutex_;
  works_->trxMutex = &trxMutex_;
  works_->trxParams = &trx_;
  initSetup(*works_);
}

SimStation::~SimStation() {
  works_->running = 0;
  // A network settings save restarts the interfaces on a worker of its own,
  // which uses the record: it ends before the record does.
  thrLanRestart.join();
  sim_.reset();
}

void readyForTicks(Works& w, FbInfo& fb, PlotBuffers& plots) {
  w.fb = &fb;
  w.plotBufs = &plots;
  w.modeWorkIdx = 0;
  // Start time in whole seconds of the platform clock.
  w.startTime = static_cast<int64_t>(plat::nowMs() / 1000);
  w.lanBusy = 1;
  w.reloadBg = 0;
  w.loadDone = 1;
  InitMenuNova(w);
  ReadConfigFile(w);
  LoadTabFiltri(w);
  // The ring is emptied last, so the test sees only commands queued after this preparation.
  cmdRingClear(w);
}

std::vector<int> drainCommandRing(Works& works) {
  std::vector<int> cmds;
  while (!cmdRingEmpty(works)) cmds.push_back(cmdRingPop(works));
  return cmds;
}

sim::SimOptions withoutDevices() {
  sim::SimOptions options;
  // The simulated devices listed here are left off, so their threads never start.
  options.noSim = {"amp", "extio", "cat817", "catport", "panel", "usb", "gpio"};
  return options;
}

NoFreeDescriptors::NoFreeDescriptors() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  savedLimit_ = limit.rlim_cur;
  // The limit is capped at 256, so filling the table takes at most a few hundred opens.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
  setrlimit(RLIMIT_NOFILE, &limit);
  // The loop ends only when open fails, so errno afterwards tells why.
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) taken_.push_back(fd);
  // Any reason other than EMFILE means the descriptor table was not actually full.
  if (errno != EMFILE) ADD_FAILURE() << "descriptors ran out with errno " << errno;
}

NoFreeDescriptors::~NoFreeDescriptors() {
  for (int fd : taken_) close(fd);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = savedLimit_;
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A missing file gives an empty string, since the stream reads nothing.
  out << in.rdbuf();
  return out.str();
}

bool waitForText(const std::string& file, const std::string& text, size_t from) {
  // Rereads the whole file on every poll and searches only from offset from, so earlier text
  // cannot satisfy the wait.
  return pollUntil([&] { return readFile(file).find(text, from) != std::string::npos; });
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // A fixture file that is not there would let the test pass for another reason.
  if (!(file << contents) || !file.flush()) ADD_FAILURE() << "can't write " << path;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Overlapping matches count: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A trailing newline does not add an empty last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

CommandResult runCommand(const std::string& command) {
  CommandResult r;
  // Standard error is merged into the captured output.
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int raw = pclose(p);
  // A command ended by a signal gives status -1; if popen fails, r keeps its default values.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

bool writeControlLine(const std::string& fifo, const std::string& line) {
  // O_NONBLOCK makes open fail at once when no reader has the FIFO open, so false then means
  // nothing is listening.
  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  // A short or failed write also returns false.
  const bool whole = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return whole;
}

}  // namespace varno::test
