// Two varno-sim stations on loopback, one the server and one the client of the
// remote pair: the client shows the server's screen and comes back after the
// server restarts.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/remote_station.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

std::string makeRoot(const std::string& dir, const std::string& setup) {
  std::filesystem::create_directories(dir + "/opt/set");
  writeFile(dir + "/opt/set/setup.txt", setup);
  return dir;
}

std::string station(const std::string& root, int seconds, const std::string& shot = "") {
  return std::string(VARNO_SIM_BINARY) + " --root " + root + " --quick --seconds " + std::to_string(seconds) +
         (shot.empty() ? "" : " --screenshot " + shot);
}

std::vector<uint8_t> rgbOf(const std::string& file, uint32_t& width, uint32_t& height) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> px;
  if (!png_image_begin_read_from_file(&img, file.c_str())) return px;
  img.format = PNG_FORMAT_RGB;
  px.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) px.clear();
  width = img.width;
  height = img.height;
  return px;
}

TEST(RemotePair, ClientShowsTheServersScreenAndReconnectsAfterARestart) {
  TempDir dir;
  // Not the default 6666, which another test's station may hold.
  const int port = freeLoopbackPort();
  const std::string serverRoot =
      makeRoot(dir.path() + "/server", "WebSocket: 1\nTcpPort: " + std::to_string(port) + "\nQuality: 0\n");
  const std::string clientRoot = makeRoot(
      dir.path() + "/client", "WebSocket: 2\nServer: 127.0.0.1\nTcpPort: " + std::to_string(port) + "\n");

  CommandResult first, second, client;
  std::thread server([&] {
    first = runCommand(station(serverRoot, 7));
    second = runCommand(station(serverRoot, 6));
  });
  std::thread clientRun([&] { client = runCommand(station(clientRoot, 15)); });
  // Both screens at the same moment, while the pair is connected.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const std::string serverShot = dir.path() + "/server.png", clientShot = dir.path() + "/client.png";
  std::ofstream(serverRoot + "/sim/panel") << "snap " << serverShot << std::endl;
  std::ofstream(clientRoot + "/sim/panel") << "snap " << clientShot << std::endl;
  server.join();
  clientRun.join();
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_EQ(client.status, 0) << client.output;

  const std::string clientLog = readFile(clientRoot + "/sim/varno.log");
  const std::string serverLog = readFile(serverRoot + "/sim/varno.log");
  EXPECT_NE(serverLog.find("required >"), std::string::npos) << serverLog;
  size_t connections = 0;
  for (size_t at = clientLog.find("Websocket Connected"); at != std::string::npos;
       at = clientLog.find("Websocket Connected", at + 1))
    ++connections;
  EXPECT_GE(connections, 2u) << "the client came back after the server restarted\n" << clientLog;

  uint32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  std::vector<uint8_t> a = rgbOf(serverShot, w1, h1);
  std::vector<uint8_t> b = rgbOf(clientShot, w2, h2);
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  size_t differing = 0;
  // Each station draws its own status bar (its own temperatures, supply and
  // local/remote state) over the picture, in rows 275..355: left out.
  const size_t statusBarFrom = 275 * 800 * 3, statusBarTo = 356 * 800 * 3;
  for (size_t i = 0; i < a.size(); i += 3)
    if ((i < statusBarFrom || i >= statusBarTo) && (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]))
      ++differing;
  // The stream sends at most five images a second and both supervisors keep
  // drawing their live values, so a few small areas may differ at any moment;
  // a client that does not show the server's screen differs almost everywhere.
  EXPECT_LT(differing, a.size() / 3 / 50) << "pixels where the client's screen differs from the server's";
}

}  // namespace
}  // namespace varno::test
