// Two varno-sim stations on loopback, one the server and one the client of the
// remote pair: the client's screen shows the server's, region by region, also
// after the server's screen changed and after the server restarted; a status
// frame with the server's values arrives each tick; CAT text typed on the
// client's CAT device reaches the server's and the answer comes back; a remote
// "TAVOBANK" changes the server's bank.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/pty_peer.h"
#include "tests/support/pair_peer.h"
#include "tests/support/remote_station.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace varno::test {
namespace {


bool waitUntil(const std::function<bool()>& done, unsigned ms = kHangGuardMs) {
  const uint64_t end = plat::nowMs() + ms;
  while (!done()) {
    if (plat::nowMs() > end) return false;
    plat::sleepMs(20);
  }
  return true;
}

// One varno-sim station in a root of its own, running until the test stops it.
class Station {
 public:
  Station(std::string root, const std::string& setup, std::vector<std::string> options = {})
      : root_(std::move(root)), options_(std::move(options)) {
    std::filesystem::create_directories(root_ + "/opt/set");
    std::filesystem::create_directories(root_ + "/dev");
    writeFile(root_ + "/opt/set/setup.txt", setup);
  }
  ~Station() { stop(); }

  void start() {
    std::vector<std::string> args = {VARNO_SIM_BINARY, "--root", root_, "--quick", "--seconds", "300"};
    args.insert(args.end(), options_.begin(), options_.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = root_ + "/output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  // Stops the station in order (SIGTERM, as systemd does); its exit status.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

  std::string log() const { return readFile(root_ + "/sim/varno.log"); }
  std::string file(const std::string& stationPath) const { return readFile(root_ + stationPath); }
  bool logHas(const std::string& text, size_t times = 1) const {
    return waitUntil([&] { return countOf(log(), text) >= times; });
  }

  // A panel command, acted on once its acknowledgement is in the panel log.
  bool panel(const std::string& line) {
    const size_t before = countOf(file("/sim/panel.log"), line + " ok");
    int fd = -1;
    if (!waitUntil([&] { return (fd = open((root_ + "/sim/panel").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
      return false;
    const std::string text = line + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written && waitUntil([&] { return countOf(file("/sim/panel.log"), line + " ok") > before; });
  }

  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::vector<std::string> options_;
  pid_t pid_ = -1;
  int status_ = -1;
};

std::string serverSetup(int port, int bank, const char* extra = "") {
  return "WebSocket: 1\nTcpPort: " + std::to_string(port) + "\nNumBanco: " + std::to_string(bank) +
         "\nMAXbank: 3\nQuality: 80\n" + extra;
}

std::string clientSetup(int port, int bank, const char* extra = "") {
  return "WebSocket: 2\nServer: 127.0.0.1\nTcpPort: " + std::to_string(port) + "\nNumBanco: " +
         std::to_string(bank) + "\nMAXbank: 3\n" + extra;
}

// ---- Screens compared region by region ----

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool ok() const { return !rgb.empty(); }
  const uint8_t* at(uint32_t x, uint32_t y) const { return rgb.data() + (size_t{y} * width + x) * 3; }
};

Image readPng(const std::string& file) {
  Image out;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, file.c_str())) return out;
  img.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr)) out.rgb.clear();
  out.width = img.width;
  out.height = img.height;
  return out;
}

struct Region {
  const char* name;
  uint32_t x0, y0, x1, y1;
};

// The parts of the main screen that carry the station's values.
const Region kRegions[] = {
    {"status line", 0, 0, 800, 26},       {"frequency", 320, 28, 490, 62},
    {"forward meter", 50, 62, 370, 285},  {"second meter", 428, 62, 748, 285},
    {"caption 1 (MEM)", 0, 420, 133, 480}, {"caption 2", 133, 420, 266, 480},
    {"caption 3", 266, 420, 399, 480},    {"caption 4", 399, 420, 532, 480},
    {"caption 5", 532, 420, 665, 480},    {"caption 6", 665, 420, 800, 480},
};

// The screen goes to the client as JPEG at quality 80, which keeps the
// brightness of every pixel within a few tens of steps but halves the colour
// resolution both ways: at the edges of orange text a colour channel may be
// off by a hundred. So pixels are compared by brightness: one off by more
// than kBrightnessTolerance is a different pixel. JPEG leaves a few of those
// at the sharpest edges (0.03 % of a caption); one changed digit of a caption
// is 0.7 %.
constexpr double kBrightnessTolerance = 48;
constexpr double kDifferentShare = 0.002;

double brightness(const uint8_t* rgb) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }

struct RegionDiff {
  double share = 0;  // of the region's pixels that differ
  bool matches() const { return share <= kDifferentShare; }
};

RegionDiff compare(const Image& a, const Image& b, const Region& r) {
  size_t different = 0;
  for (uint32_t y = r.y0; y < r.y1; ++y)
    for (uint32_t x = r.x0; x < r.x1; ++x)
      different += std::abs(brightness(a.at(x, y)) - brightness(b.at(x, y))) > kBrightnessTolerance;
  return {static_cast<double>(different) / ((r.x1 - r.x0) * (r.y1 - r.y0))};
}

// The regions in which the two screens differ, with how much ("" when none).
std::string differingRegions(const Image& a, const Image& b) {
  if (!a.ok() || !b.ok() || a.width != 800 || b.width != 800 || a.height != 480 || b.height != 480)
    return "a screenshot is missing or not 800x480";
  std::ostringstream out;
  for (const Region& r : kRegions) {
    RegionDiff d = compare(a, b, r);
    if (!d.matches()) out << r.name << " (" << d.share * 100 << " % of its pixels) ";
  }
  return out.str();
}

// Snaps the server's screen, then the client's, until the client shows what
// the server showed. The server's clock turns each second and the client's
// image trails by a stream interval, so a pair taken across a turn may
// differ in the status line: a few tries; a client that shows something
// else fails every one. Returns the differences of the last try.
std::string clientShowsServersScreen(Station& server, Station& client, const std::string& dir, Image* serverShot) {
  std::string differences;
  for (int attempt = 0; attempt < 6; ++attempt) {
    const std::string s = dir + "/server" + std::to_string(attempt) + ".png";
    const std::string c = dir + "/client" + std::to_string(attempt) + ".png";
    if (!server.panel("snap " + s) || !client.panel("snap " + c)) return "a screenshot was not taken";
    const Image a = readPng(s), b = readPng(c);
    differences = differingRegions(a, b);
    if (serverShot) *serverShot = a;
    if (differences.empty()) return "";
    plat::sleepMs(300);
  }
  return differences;
}

TEST(RemotePair, ClientShowsTheServersScreenRegionByRegionAlsoAfterAChangeAndARestart) {
  TempDir dir;
  // Not the default 6666, which another test's station may hold. The two
  // stations are on different banks: a client that drew its own values would
  // show its own bank.
  const int port = freeLoopbackPort();
  Station server(dir.path() + "/server", serverSetup(port, 1));
  Station client(dir.path() + "/client", clientSetup(port, 0));
  server.start();
  client.start();
  ASSERT_TRUE(client.logHas("Websocket Connected")) << client.log();

  Image before, after;
  EXPECT_EQ(clientShowsServersScreen(server, client, dir.path(), &before), "");

  // The server's own panel changes its bank: the caption changes, and so must the client's.
  ASSERT_TRUE(server.panel("press 1"));
  ASSERT_TRUE(waitUntil([&] { return server.file("/opt/set/setup.txt").find("NumBanco: 2") != std::string::npos; }));
  // The server draws the new caption at one of its next ticks.
  ASSERT_TRUE(waitUntil([&] {
    const std::string shot = dir.path() + "/server-new-bank.png";
    return server.panel("snap " + shot) && !compare(before, readPng(shot), kRegions[4]).matches();
  }));
  EXPECT_EQ(clientShowsServersScreen(server, client, dir.path(), &after), "") << "after the bank change";
  ASSERT_FALSE(compare(before, after, kRegions[4]).matches()) << "the server's MEM caption changed";

  // The server restarts; the client comes back to it and shows it again.
  ASSERT_EQ(server.stop(), 0);
  server.start();
  ASSERT_TRUE(client.logHas("Websocket Connected", 2)) << client.log();
  EXPECT_EQ(clientShowsServersScreen(server, client, dir.path(), nullptr), "") << "after the restart";

  EXPECT_EQ(server.stop(), 0) << server.file("/output.txt");
  EXPECT_EQ(client.stop(), 0) << client.file("/output.txt");
}

// ---- Status frames ----

// Timestamps (seconds) of the log lines that contain `what`, with the rest of each line.
struct Stamped {
  double t;
  std::string rest;
};
std::vector<Stamped> stampedLines(const std::string& log, const std::string& what) {
  std::vector<Stamped> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(what);
    if (at == std::string::npos || line.empty() || line[0] != '[') continue;
    out.push_back({std::strtod(line.c_str() + 1, nullptr), line.substr(at + what.size())});
  }
  return out;
}

// The status text: bank number in columns 40-41 (two digits).
constexpr size_t kStatusBank = 40;

TEST(RemotePair, StatusFrameWithTheServersValuesArrivesEachTick) {
  TempDir dir;
  const int port = freeLoopbackPort();
  Station server(dir.path() + "/server", serverSetup(port, 2));
  Station client(dir.path() + "/client", clientSetup(port, 0));
  server.start();
  client.start();
  ASSERT_TRUE(client.logHas("Websocket Connected")) << client.log();
  ASSERT_TRUE(client.logHas("BUFFER Wsocket : ", 20));
  plat::sleepMs(4000);
  ASSERT_EQ(client.stop(), 0);
  ASSERT_EQ(server.stop(), 0);

  const std::vector<Stamped> frames = stampedLines(client.log(), "BUFFER Wsocket : ");
  ASSERT_GE(frames.size(), 20u);
  for (const Stamped& f : frames) {
    ASSERT_GE(f.rest.size(), kStatusBank + 2) << f.rest;
    EXPECT_EQ(f.rest.substr(kStatusBank, 2), "02") << "the server's bank, not the client's: " << f.rest;
  }
  // Frames keep coming at the server's tick rate (a tick is a 40 ms sleep plus
  // the drawing, so at most 25 a second), in each half of the time the pair was
  // connected. The bounds are loose (a loaded machine stretches ticks, the two
  // logs do not share a clock): a frame per second or a burst fails.
  const double first = frames.front().t, last = frames.back().t, middle = (first + last) / 2;
  const double seconds = last - first;
  size_t firstHalf = 0;
  for (const Stamped& f : frames) firstHalf += f.t < middle;
  EXPECT_GT(static_cast<double>(frames.size()), 5 * seconds);
  EXPECT_LT(static_cast<double>(frames.size()), 1.5 * 25 * seconds + 2);
  EXPECT_GT(static_cast<double>(firstHalf), 0.2 * frames.size());
  EXPECT_GT(static_cast<double>(frames.size() - firstHalf), 0.2 * frames.size());
}

// ---- Remote command ----

// The status texts of the "ST" frames in a stream of the server's frames.
std::vector<std::string> statusTexts(const std::vector<uint8_t>& wire) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at + 4 <= wire.size()) {
    const uint8_t b1 = wire[at + 1];
    size_t size = b1 <= 125 ? 2 + b1 : b1 == 126 ? 4 + (size_t{wire[at + 2]} << 8 | wire[at + 3]) : 0;
    if (size == 0 || at + size > wire.size()) break;
    if (wire[at] == 0x82 && b1 <= 125 && wire[at + 2] == 'S' && wire[at + 3] == 'T')
      out.emplace_back(wire.begin() + at + 4, wire.begin() + at + size);
    at += size;
  }
  return out;
}

TEST(RemotePair, RemoteBankCommandChangesTheServersBank) {
  TempDir dir;
  const int port = freeLoopbackPort();
  Station server(dir.path() + "/server", serverSetup(port, 1));
  server.start();
  ASSERT_TRUE(server.logHas("Listening on port"));
  // The client station has no key or menu that sends a remote command: the
  // remote operator's program takes its place on the pair.
  PairPeer remote(port);
  ASSERT_TRUE(remote.handshake());
  remote.passWord("varnopairkey");
  std::vector<uint8_t> wire;
  remote.receive(wire, 500);
  const size_t sentBefore = statusTexts(wire).size();
  ASSERT_GT(sentBefore, 0u);
  EXPECT_EQ(statusTexts(wire).back().substr(kStatusBank, 2), "01");

  remote.command("TAVOBANK");
  // The peer reads while it waits, as the operator's program does: the server
  // closes a peer that leaves its screen images unread for two seconds.
  EXPECT_TRUE(waitUntil([&] {
    remote.receive(wire, 20);
    return countOf(server.log(), "ChangeBanco") > 0;
  }));
  EXPECT_TRUE(waitUntil([&] {
    remote.receive(wire, 20);
    return server.file("/opt/set/setup.txt").find("NumBanco: 2") != std::string::npos;
  }));
  // Status frames go out at the server's tick; a slow machine may take a while.
  std::vector<std::string> texts;
  for (const uint64_t end = plat::nowMs() + kHangGuardMs; plat::nowMs() < end;) {
    remote.receive(wire, 500);
    texts = statusTexts(wire);
    if (texts.size() > sentBefore && texts.back().substr(kStatusBank, 2) == "02") break;
  }
  ASSERT_GT(texts.size(), sentBefore) << server.log();
  EXPECT_EQ(texts.back().substr(kStatusBank, 2), "02") << "the server's status frames carry the new bank";
  EXPECT_EQ(server.stop(), 0) << server.file("/output.txt");
}

// ---- CAT text ----

TEST(RemotePair, CatTextTypedOnTheClientReachesTheServersCatDeviceAndComesBack) {
  TempDir dir;
  const int port = freeLoopbackPort();
  // The server's CAT device is the simulated transceiver's; the client's is
  // a pseudo-terminal held by the test, the operator's side of the CAT cable.
  Station server(dir.path() + "/server", serverSetup(port, 1, "EnableCAT: 1\n"));
  Station client(dir.path() + "/client", clientSetup(port, 1, "EnableCAT: 1\n"), {"--no-sim", "catport"});
  int master = -1, slave = -1;
  ASSERT_TRUE(sim::openLinkedPty(client.root() + "/dev/TAVOCAT0", false, master, slave));
  std::string received;
  // Answers the client's identity query, then collects what the client writes.
  auto readFor = [&](unsigned ms, const std::string& until) {
    return waitUntil(
        [&] {
          pollfd p{master, POLLIN, 0};
          char buf[256];
          if (poll(&p, 1, 20) > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) received.append(buf, static_cast<size_t>(n));
          }
          return received.find(until) != std::string::npos;
        },
        ms);
  };
  server.start();
  client.start();
  ASSERT_TRUE(readFor(kHangGuardMs, "DT;")) << received;
  ASSERT_EQ(write(master, "DT001;", 6), 6);
  ASSERT_TRUE(client.logHas("OK works->catFD"));
  ASSERT_TRUE(server.logHas("OK works->catFD"));
  ASSERT_TRUE(client.logHas("Websocket Connected"));

  // The operator sets the transceiver's frequency, then asks for it.
  received.clear();
  const std::string set = "FA00007123000;", ask = "FA;";
  ASSERT_EQ(write(master, set.data(), set.size()), static_cast<ssize_t>(set.size()));
  ASSERT_TRUE(server.logHas("INFO QOB, CA"));
  ASSERT_EQ(write(master, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
  EXPECT_TRUE(readFor(kHangGuardMs, "FA00007123000;")) << "got \"" << received << "\"\n" << server.log();
  EXPECT_EQ(countOf(server.log(), "INFO QOB, CA"), 2u) << "each message once";

  EXPECT_EQ(client.stop(), 0) << client.file("/output.txt");
  EXPECT_EQ(server.stop(), 0) << server.file("/output.txt");
  close(slave);
  close(master);
}

}  // namespace
}  // namespace varno::test
