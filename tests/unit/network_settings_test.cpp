// The network settings in /etc/network/interfaces: reading the four settings,
// the address text <-> octets conversions, and the rewrite that changes only
// the four keys at line start and keeps every other line of the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "main/network.h"
#include "platform/log.h"
#include "station/workers.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

using namespace std::string_literals;

std::string octets(const AddrBytes& b) {
  char text[16];
  SplitAddrInv(text, b);
  return text;
}

void setOctets(AddrBytes& b, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3) {
  b[0] = a0;
  b[1] = a1;
  b[2] = a2;
  b[3] = a3;
}

class NetworkSettings : public ::testing::Test {
 protected:
  NetworkSettings() { station.works().lanBusy = 1; }  // no LAN reader after a save, unless a test wants it
  void writeInterfaces(const std::string& text) { writeFile(file(), text); }
  std::string file() const { return station.host(kInterfacesPath); }
  std::string commandLog() const { return readFile(station.root() + "/sim/commands.log"); }

  SimStation station;
  plat::LogCapture log;
};

TEST(SplitAddr, AddressesAndMalformedTexts) {
  struct Case {
    const char* text;
    const char* octets;  // starting from 9.9.9.9
    bool wellFormed;
  };
  const Case cases[] = {
      {"192.168.1.50", "192.168.1.50", true},
      {"0.0.0.0", "0.0.0.0", true},
      {"255.255.255.255", "255.255.255.255", true},
      {"300.1.2.3", "44.1.2.3", false},        // above 255 wraps modulo 256
      {"10.0.1", "10.0.1.9", false},           // the missing octet keeps its value
      {"1.2.3.4.5", "1.2.3.4", false},         // at most four are stored
      {"1..3.4", "1.0.3.4", false},            // an empty part is 0 in its place
      {"abc", "0.9.9.9", false},
      {"", "9.9.9.9", false},
      {"-1.2.3.4", "255.2.3.4", false},
      {"99999999999999999999.1.1.1", "255.1.1.1", false},  // no overflow
      {"192.168.1.50 ", "192.168.1.50", false},
  };
  for (const Case& c : cases) {
    AddrBytes b;
    setOctets(b, 9, 9, 9, 9);
    EXPECT_EQ(SplitAddr(c.text, b), c.wellFormed) << c.text;
    EXPECT_EQ(octets(b), c.octets) << c.text;
  }
}

TEST(SplitAddr, RoundTripThroughTheText) {
  for (const char* text : {"192.168.1.50", "10.0.0.1", "0.0.0.0", "255.255.255.0", "8.8.4.4"}) {
    AddrBytes b;
    ASSERT_TRUE(SplitAddr(text, b));
    char back[16];
    SplitAddrInv(back, b);
    EXPECT_STREQ(back, text);
  }
}

TEST_F(NetworkSettings, ReadsTheFourSettingsIndentedOrNot) {
  writeInterfaces(
      "# comment with address 1.1.1.1\n"
      "auto eth0\n"
      "iface eth0 inet static\n"
      "    address   192.168.1.50\n"
      "\tnetmask 255.255.255.0\n"
      "gateway 192.168.1.1\r\n"
      "nameserver 192.168.1.2");  // no line feed at the end: nothing is lost
  ASSERT_EQ(ReadLanParam(), 0);
  EXPECT_STREQ(IP, "192.168.1.50");
  EXPECT_STREQ(NetMask, "255.255.255.0");
  EXPECT_STREQ(Gateway, "192.168.1.1");
  EXPECT_STREQ(DNS, "192.168.1.2");
  EXPECT_EQ(octets(IP_v), "192.168.1.50");
  EXPECT_EQ(octets(NetMask_v), "255.255.255.0");
  EXPECT_EQ(octets(Gateway_v), "192.168.1.1");
  EXPECT_EQ(octets(DNS_v), "192.168.1.2");
  EXPECT_EQ(Gateway_none, 0);
  EXPECT_EQ(DNS_none, 0);
}

TEST_F(NetworkSettings, MissingOrBrokenFile) {
  std::filesystem::remove(file());
  EXPECT_EQ(ReadLanParam(), -1);
  EXPECT_STREQ(IP, "");
  EXPECT_EQ(octets(IP_v), "0.0.0.0");
  EXPECT_TRUE(log.contains("Error opening network connection configuration file"));

  // A broken file: addresses that are none, a value longer than the text, binary bytes.
  writeInterfaces("address 192.168.1\nnetmask " + std::string(200, '9') +
                  "\ngateway\nnameserver \xff\xfe\x01\n\x00\x00garbage\n"s);
  log.clear();
  EXPECT_EQ(ReadLanParam(), 0);
  EXPECT_TRUE(log.contains("address \"192.168.1\" is not an address", plat::LogLevel::Err));
  EXPECT_EQ(std::string(NetMask).size(), 31u);
  EXPECT_EQ(Gateway_none, 1);  // "gateway" without a value
  EXPECT_EQ(DNS_none, 0);
  EXPECT_TRUE(log.contains("nameserver", plat::LogLevel::Err));
}

// The four keys at line start are rewritten, and so is the line each setting
// was read from (the last one with its key), indented or not: an edit of an
// indented address is what the file holds afterwards. Earlier indented lines
// (another interface) stay as they were.
TEST_F(NetworkSettings, SaveRewritesTheFourKeysAtLineStartAndTheLinesReadAndKeepsEveryOtherLine) {
  // Comments, indented and look-alike keys, more than 50 lines, the settings
  // past line 50, and a last line without a line feed.
  std::string before =
      "# The primary network interface\n;address 1.1.1.1\nauto wlan0\niface wlan0 inet static\n"
      "\taddress 10.1.1.1\n\tnetmask 255.0.0.0\nauto eth0\niface eth0 inet static\n";
  for (int i = 0; i < 60; ++i) before += "# filler line " + std::to_string(i) + "\n";
  before +=
      "address 192.168.1.50\n"
      "    address 10.9.9.9\n"
      "addressing-mode static\n"
      "netmask 255.255.255.0\n"
      "gateway \n"
      "dns-nameservers 8.8.8.8\n"
      "nameserver 192.168.1.1\n"
      "post-up echo done";
  writeInterfaces(before);
  ASSERT_EQ(ReadLanParam(), 0);
  EXPECT_STREQ(IP, "10.9.9.9");  // the last address line read wins, indented or not
  EXPECT_EQ(Gateway_none, 1);
  setOctets(IP_v, 192, 168, 1, 77);
  setOctets(NetMask_v, 255, 255, 0, 0);
  setOctets(DNS_v, 1, 1, 1, 1);
  station.sim().shell().setResult("sudo ifdown", 3);

  EXPECT_EQ(SaveLanParam(station.works()), 0);  // written; the restart runs apart
  thrLanRestart.join();
  EXPECT_TRUE(log.contains(std::string(kLanRestartCommand) + " ended with status 3", plat::LogLevel::Err));

  std::string expected = before;
  auto replace = [&expected](const std::string& from, const std::string& to) {
    const size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("\naddress 192.168.1.50\n", "\naddress 192.168.1.77\n");
  replace("\n    address 10.9.9.9\n", "\n    address 192.168.1.77\n");
  replace("\nnetmask 255.255.255.0\n", "\nnetmask 255.255.0.0\n");
  replace("\nnameserver 192.168.1.1\n", "\nnameserver 1.1.1.1\n");
  EXPECT_EQ(readFile(file()), expected);
  const std::vector<std::string> commands = splitLines(commandLog());
  EXPECT_EQ(commands, (std::vector<std::string>{"mount -o remount defaults,rw /", kLanRestartCommand}));
  // Only the new file is left in the directory: the rewrite went through a temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(station.host("/etc/network")),
                          std::filesystem::directory_iterator{}),
            1);
}

TEST_F(NetworkSettings, GatewayWithoutValue) {
  writeInterfaces("address 192.168.1.50\ngateway \nnameserver\n");
  ASSERT_EQ(ReadLanParam(), 0);
  EXPECT_EQ(Gateway_none, 1);
  EXPECT_EQ(DNS_none, 1);
  // Left alone in the menu: written back without a value.
  EXPECT_EQ(SaveLanParam(station.works()), 0);
  EXPECT_EQ(readFile(file()), "address 192.168.1.50\ngateway \nnameserver \n");
  // Set in the menu: the gateway is written, and has a value from now on.
  setOctets(Gateway_v, 192, 168, 1, 254);
  EXPECT_EQ(SaveLanParam(station.works()), 0);
  EXPECT_EQ(readFile(file()), "address 192.168.1.50\ngateway 192.168.1.254\nnameserver \n");
  EXPECT_EQ(Gateway_none, 0);
}

TEST_F(NetworkSettings, FailuresLeaveTheFileAsItWas) {
  const std::string before = "address 192.168.1.50\nnetmask 255.255.255.0\n";
  writeInterfaces(before);
  ASSERT_EQ(ReadLanParam(), 0);
  setOctets(IP_v, 10, 0, 0, 1);

  station.sim().shell().setResult("mount -o remount defaults,rw /", 1);
  EXPECT_EQ(SaveLanParam(station.works()), -1);
  EXPECT_TRUE(log.contains("can't mount rw /", plat::LogLevel::Err));
  station.sim().shell().setResult("mount -o remount defaults,rw /", 0);
  EXPECT_EQ(readFile(file()), before);

  // The directory refuses the new file: the old one stays whole and nothing is restarted.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(station.host("/etc/network").c_str(), 0555), 0);
    EXPECT_EQ(SaveLanParam(station.works()), -1);
    chmod(station.host("/etc/network").c_str(), 0755);
    EXPECT_EQ(readFile(file()), before);
    EXPECT_TRUE(log.contains("can't write /etc/network/interfaces", plat::LogLevel::Err));
  }
  std::filesystem::remove(file());
  EXPECT_EQ(SaveLanParam(station.works()), -1);
  EXPECT_FALSE(std::filesystem::exists(file()));  // no file is made up
  EXPECT_EQ(commandLog().find(kLanRestartCommand), std::string::npos);
}

TEST_F(NetworkSettings, SaveRefreshesTheShownConnection) {
  writeInterfaces("address 192.168.1.50\n");
  ASSERT_EQ(ReadLanParam(), 0);
  station.works().lanBusy = 0;
  EXPECT_EQ(SaveLanParam(station.works()), 0);
  thrLanRestart.join();
  thDebug.join();
  EXPECT_NE(commandLog().find("my_tavo"), std::string::npos);
  EXPECT_EQ(station.works().lanBusy, 0);
}

}  // namespace
}  // namespace varno::test
