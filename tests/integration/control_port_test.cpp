// The control port over real sockets. The station's link worker runs over a
// pseudo-terminal against the simulated micro, which keys a carrier into a
// mismatched antenna; a client written from the protocol text reads the
// meters and switches stand-by. Hostile clients (garbage, overlong lines, a
// thousand connections at once, clients that never read) leave the port
// serving and the link polling. Hamlib's own amplifier daemon (its dummy
// amplifier) is the witness of the answers' form. Last, the whole station under varno-sim:
// a frequency given in work mode 0 becomes the operating frequency.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "control/control_port.h"
#include "link/errors.h"
#include "link/linear.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "station/works.h"
#include "tables/band_table.h"
#include "tests/support/running_sim.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {


int connectTo(int port, bool blocking = true) {
  int fd = socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Reads until `lines` line feeds arrived, the peer closed, or the guard ran out.
std::string readLines(int fd, int lines) {
  std::string text;
  const uint64_t end = plat::nowMs() + kHangGuardMs;
  while (std::count(text.begin(), text.end(), '\n') < lines && plat::nowMs() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// A client of the port: one connection, one line out, the answer's lines back.
class Client {
 public:
  explicit Client(int port) : fd_(connectTo(port)) {}
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  std::string ask(const std::string& line, int lines = 1) {
    sendAll(fd_, line + "\n");
    return readLines(fd_, lines);
  }
  // One line out, its whole answer back: in the extended protocol up to the
  // result code, else the one line of a value or a result code.
  std::string answer(const std::string& line) {
    sendAll(fd_, line + "\n");
    const bool extended = std::string("+;|,").find(line[0]) != std::string::npos;
    std::string text;
    while (true) {
      const std::string more = readLines(fd_, 1);
      if (more.empty()) return text;
      text += more;
      const size_t end = text.find_last_not_of('\n');
      const size_t lastLine = end == std::string::npos ? 0 : text.rfind('\n', end);
      if (!extended || text.find("RPRT", lastLine == std::string::npos ? 0 : lastLine) != std::string::npos)
        return text;
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

int listeningPort(const plat::LogCapture& log) {
  for (const plat::LogLine& line : log.lines()) {
    const size_t at = line.text.find("Control port listening on 127.0.0.1:");
    if (at != std::string::npos) return std::stoi(line.text.substr(line.text.rfind(':') + 1));
  }
  return -1;
}

std::string watts(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f\n", value);
  return text;
}

class ControlPortStation : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(station.host(kControlSettingsFile), "ControlPort: 0\n");
    ReadConfigFile(w);
    fillErrorTable(w);
    w.numBanco = 1;
    w.errorsMasked = 0;
    w.modeWorkIdx = 0;
    w.running = 1;
    link = std::thread([this] { Linear(w); });
    server = std::thread([this] { ControlPort(w); });
    ASSERT_TRUE(pollUntil([&] { return listeningPort(log) > 0; }));
    port = listeningPort(log);
    ASSERT_TRUE(amp().waitForCommands(4, static_cast<int>(kHangGuardMs)));
  }
  void TearDown() override {
    w.running = 0;
    if (link.joinable()) link.join();
    if (server.joinable()) server.join();
  }
  void control(const std::string& line) { ASSERT_TRUE(writeControlLine(station.root() + "/sim/amp", line)); }
  sim::AmpMicro& amp() { return *station.sim().amp(); }
  // The answer must be the station's value, read just before or just after asking.
  template <typename Read>
  void expectStationValue(Client& client, const std::string& line, Read read) {
    const std::string before = read();
    const std::string answer = client.ask(line);
    const std::string after = read();
    EXPECT_TRUE(answer == before || answer == after) << line << ": " << answer << " vs " << before << after;
  }

  plat::LogCapture log;
  SimStation station;
  Works& w = station.works();
  std::thread link, server;
  int port = -1;
};

TEST_F(ControlPortStation, MetersAreTheStationsUnderACarrierIntoAMismatchedLoad) {
  control("load 25 40\n");
  control("freq 14200000\n");
  control("carrier 60\n");
  ASSERT_TRUE(pollUntil([&] { return w.pwrFwd > 10 && w.pwrRefl > 1 && w.swr > 1.2f; }));

  Client client(port);
  expectStationValue(client, "l PWRFORWARD", [&] { return watts(w.pwrFwd); });
  expectStationValue(client, "l PWRREFLECTED", [&] { return watts(w.pwrRefl); });
  expectStationValue(client, "l PWRINPUT", [&] { return watts(w.pwrIn); });
  expectStationValue(client, "l PWRPEAK", [&] { return watts(w.pwrPeakIn); });
  expectStationValue(client, "l SWR", [&] {
    char text[32];
    std::snprintf(text, sizeof text, "%f\n", w.swr.load());
    return std::string(text);
  });
  expectStationValue(client, "f", [&] { return std::to_string(w.freq.load()) + "\n"; });

  control("highswr 1\n");
  ASSERT_TRUE(pollUntil([&] { return ExistError(w, 1); }));
  EXPECT_EQ(client.ask("l FAULT"), "HI SWR error\n");
}

TEST_F(ControlPortStation, PowerStatReachesTheMicrosWire) {
  Client client(port);
  // Operate, then stand-by: each switch is one bypass command on the micro's wire.
  const struct {
    const char* set;
    const char* wire;
    bool bypassed;
    const char* get;
  } steps[] = {{"\\set_powerstat 4", "AB0;", false, "4\n"}, {"\\set_powerstat 2", "AB1;", true, "2\n"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.set);
    const size_t from = amp().commands().size();
    EXPECT_EQ(client.ask(step.set), "RPRT 0\n");
    ASSERT_TRUE(pollUntil([&] { return amp().state().bypassed == step.bypassed; }));
    ASSERT_TRUE(pollUntil([&] { return (w.bypassState == 1) == step.bypassed; }));
    EXPECT_EQ(client.ask("\\get_powerstat"), step.get);
    const std::vector<std::string> sent = amp().commandTexts();
    EXPECT_EQ(std::count(sent.begin() + static_cast<long>(from), sent.end(), step.wire), 1);
  }
}

// A web page can make a browser send a request to the port; its body's lines
// must not be carried out. Whatever the request looks like, the connection is
// closed before the body is reached, unanswered, and the amplifier stays as it was.
TEST_F(ControlPortStation, AnHttpRequestCarriesOutNothing) {
  Client owner(port);
  ASSERT_EQ(owner.ask("\\set_powerstat 4"), "RPRT 0\n");
  ASSERT_TRUE(pollUntil([&] { return w.bypassState == 0; }));
  const std::string body = "\\set_powerstat 2\n";
  const std::string headers = "Host: 127.0.0.1:4531\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n";
  const struct {
    const char* what;
    std::vector<std::string> writes;
  } cases[] = {
      {"a POST in one write", {"POST / HTTP/1.1\r\n" + headers + body}},
      {"a request line longer than a command line",
       {"POST /" + std::string(300, 'a') + " HTTP/1.1\r\n" + headers + body}},
      {"the request line alone first", {"PUT /x HTTP/1.1\r\n", headers + body}},
      {"headers without their request line", {headers + body}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = connectTo(port);
    for (const std::string& write : c.writes) sendAll(fd, write);
    EXPECT_EQ(readLines(fd, 1), "");  // closed, nothing answered
    close(fd);
    EXPECT_EQ(w.attLabel.load(), w.attenuator.load());
    EXPECT_EQ(owner.ask("\\get_powerstat"), "4\n");
  }
  EXPECT_TRUE(log.contains("sent an HTTP request, closed"));
}

// Answers given before a quit, or before the client ends its side, are sent before the port closes.
TEST_F(ControlPortStation, AnswersBeforeTheEndOfAClientAreSent) {
  const std::string freq = std::to_string(w.freq.load()) + "\n";
  {
    const int fd = connectTo(port);
    sendAll(fd, "f\nq\nf\n");
    EXPECT_EQ(readLines(fd, 3), freq);  // the answer to the first line only, then the end
    close(fd);
  }
  {
    const int fd = connectTo(port);
    sendAll(fd, "f\n\\dump_state\n");
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(readLines(fd, 5), freq + "0\n2\ndone\n");
    close(fd);
  }
}

// Hamlib's amplifier daemon with its dummy amplifier (ampctld -m 1) on a free
// loopback port, stopped with the test.
class HamlibDaemon {
 public:
  HamlibDaemon() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
      port_ = ntohs(addr.sin_port);
    close(probe);
    if (port_ <= 0) return;
    const std::string port = std::to_string(port_);
    const char* argv[] = {"ampctld", "-m", "1", "-T", "127.0.0.1", "-t", port.c_str(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&quiet, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawnp(&pid_, "ampctld", &quiet, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&quiet);
  }
  ~HamlibDaemon() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // True once the daemon takes connections.
  bool listening() const {
    return pid_ > 0 && pollUntil([&] {
      const int fd = connectTo(port_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }, 10000);
  }
  int port() const { return port_; }

 private:
  int port_ = -1;
  pid_t pid_ = -1;
};

// An answer with each number masked: the form a client parses.
std::string answerForm(const std::string& answer) {
  const auto digit = [&](size_t i) { return i < answer.size() && answer[i] >= '0' && answer[i] <= '9'; };
  std::string form;
  for (size_t i = 0; i < answer.size();) {
    const size_t start = i;
    if (answer[i] == '-' && digit(i + 1)) ++i;
    if (!digit(i)) {
      form += answer[start];
      i = start + 1;
      continue;
    }
    while (digit(i) || (answer[i] == '.' && digit(i + 1))) ++i;
    form += '#';
  }
  return form;
}

// Both answer every request in the same form: the same lines, records and
// separators, the same result codes. The dummy's values differ from the
// station's, and Hamlib's \dump_state, FAULT and info texts are its own.
TEST_F(ControlPortStation, AnswersInTheFormOfHamlibsOwnDaemon) {
  HamlibDaemon hamlib;
  ASSERT_TRUE(hamlib.listening()) << "ampctld (libhamlib-utils) did not start";
  Client theirs(hamlib.port());
  Client ours(port);
  for (const char* line :
       {"f", "\\get_freq", "+f", "|f", "F 7100000", "+F 7000000", "|F 7000000", "\\set_freq 7050000", "l SWR",
        "+l SWR", "\\get_level PWRFORWARD", "+l PWRFORWARD", "l PWRINPUT", "+\\get_powerstat", "+\\set_powerstat 4",
        "\\get_powerstat", "\\set_powerstat 2", "|\\set_powerstat 4", "\\set_powerstat 3", "F abc", "+F abc"}) {
    SCOPED_TRACE(line);
    const std::string expected = theirs.answer(line);
    EXPECT_EQ(answerForm(ours.answer(line)), answerForm(expected)) << expected;
  }
}

TEST_F(ControlPortStation, HostileClientsLeaveThePortServingAndTheLinkPolling) {
  // Garbage and an overlong line: answered with error codes, the connection kept.
  Client rude(port);
  EXPECT_EQ(rude.ask(std::string("\x01\x02\xff garbage")), "RPRT -8\n");
  EXPECT_EQ(rude.ask("zzz"), "RPRT -4\n");
  EXPECT_EQ(rude.ask(std::string(100000, 'A')), "RPRT -8\n");
  EXPECT_EQ(rude.ask("f"), std::to_string(w.freq.load()) + "\n");

  // Clients that send without ever reading their answers.
  std::vector<int> deaf;
  const std::string flood = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "\\dump_state\n";
    return s;
  }();
  for (int i = 0; i < 4; ++i) {
    deaf.push_back(connectTo(port, false));
    pollfd p{deaf.back(), POLLOUT, 0};
    poll(&p, 1, 1000);
    for (int k = 0; k < 20; ++k) send(deaf.back(), flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // A thousand connections at once.
  std::vector<int> crowd;
  for (int i = 0; i < 1000; ++i) {
    const int fd = connectTo(port, false);
    if (fd >= 0) crowd.push_back(fd);
  }
  EXPECT_GT(crowd.size(), 900u);

  // The link keeps polling the micro meanwhile.
  const size_t polled = amp().commands().size();
  EXPECT_TRUE(amp().waitForCommands(polled + 10, static_cast<int>(kHangGuardMs)));

  // A well-behaved client is served: idle connections give their slots up.
  for (int fd : crowd) close(fd);
  Client polite(port);
  EXPECT_EQ(polite.ask("\\get_powerstat").size(), 2u);
  EXPECT_EQ(polite.ask("l FAULT"), "No Fault\n");
  EXPECT_EQ(rude.ask("f"), std::to_string(w.freq.load()) + "\n");
  for (int fd : deaf) close(fd);
  EXPECT_TRUE(log.contains("refused with code -8"));
}

// The whole station under varno-sim: the port opens with the station, and in
// work mode 0 a frequency a logger gives is the operating frequency until the
// amplifier measures another.
TEST(ControlPortSim, GivenFrequencyIsTheOperatingFrequency) {
  TempDir root;
  // Any free port: another station of the suite may hold the default one.
  std::filesystem::create_directories(root.path() + "/opt/set");
  writeFile(root.path() + kControlSettingsFile, "ControlPort: 0\n");
  // Runs until F12, so that a slow start-up (a loaded machine, a sanitizer
  // build) cannot end the station before the questions are asked.
  RunningSim station(root.path());
  const std::string listening = "Control port listening on 127.0.0.1:";
  int port = -1;
  ASSERT_TRUE(pollUntil([&] {
    const std::string text = station.log();
    const size_t at = text.find(listening);
    if (at == std::string::npos) return false;
    port = std::stoi(text.substr(at + listening.size()));
    return true;
  }, 60000)) << station.log();
  // The main screen runs once the supervisor follows the amplifier's frequency.
  ASSERT_TRUE(pollUntil([&] { return station.log().find("Timer thread started") != std::string::npos; }));
  {
    Client client(port);
    EXPECT_EQ(client.ask("\\dump_state", 3), "0\n2\ndone\n");
    // A frequency given before the amplifier's first measurement would serve
    // only until that measurement arrives: wait for it (a loaded machine may
    // see the first frequency reply after the supervisor has started).
    ASSERT_TRUE(pollUntil([&] { return client.ask("f") == "14070000\n"; }, 60000)) << station.log();
    EXPECT_EQ(client.ask("F 7074000"), "RPRT 0\n");
    EXPECT_TRUE(pollUntil([&] { return client.ask("f") == "7074000\n"; }));
    EXPECT_EQ(client.ask("_").rfind("VARNO HF amplifier, software ", 0), 0u);
  }
  EXPECT_EQ(station.command("key F12"), "key F12 ok");
  EXPECT_EQ(station.waitExit(), 0);
  EXPECT_NE(station.log().find("Control port: operating frequency 7074000 Hz given"), std::string::npos);
}

}  // namespace
}  // namespace varno::test
