// The browser panel's settings file and the strip of live values it sends.
#include <gtest/gtest.h>

#include <string>

#include "link/errors.h"
#include "tests/support/test_support.h"
#include "web/config.h"
#include "web/values.h"

namespace varno::test {
namespace {

TEST(WebConfig, ParsesTheSettings) {
  struct Case {
    const char* text;
    bool on;
    int port;
    const char* address;
    const char* certificate;
  } cases[] = {
      {"", false, 0, "", ""},
      {"; off\nAddress: 0.0.0.0\n", false, 0, "", ""},
      {"Port: 8080\n", true, 8080, "127.0.0.1", ""},
      {"Port: 0\r\nAddress: 127.0.0.1\r\n", true, 0, "127.0.0.1", ""},
      {"  Port :  8443 \nAddress: 0.0.0.0\nCertificate: /opt/set/web.pem\n", true, 8443, "0.0.0.0", "/opt/set/web.pem"},
      {"Port: 65536\n", false, 0, "", ""},
      {"Port: -1\n", false, 0, "", ""},
      {"Port: 80x\n", false, 0, "", ""},
      {"Port: 8080\nAddress: my-shack\n", false, 0, "", ""},
      {"Port: 8080\nColour: red\n", false, 0, "", ""},
      {"Port 8080\n", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    auto config = parseWebConfig(c.text);
    ASSERT_EQ(config.has_value(), c.on) << c.text;
    if (!config) continue;
    EXPECT_EQ(config->port, c.port) << c.text;
    EXPECT_EQ(config->address, c.address) << c.text;
    EXPECT_EQ(config->certificate, c.certificate) << c.text;
  }
}

TEST(WebValues, CarryTheStationsMetersAndErrorsAsJson) {
  SimStation station;
  Works& w = station.works();
  fillErrorTable(w);
  w.errorsMasked = 0;
  w.pwrFwd = 101.4f;
  w.pwrRefl = 4.25f;
  w.swr = 1.5f;
  w.tempPa1 = 41.26f;
  w.tempPa2 = 39.0f;
  w.fanPercent = 55;
  w.stStatus2 = 0x01;
  AddErrore(w, 1);
  std::string json = panelValuesJson(w);
  const std::string text1 = linkText(w.errTab[1].line1);
  // Forward power is printed as a whole number (101.4 gives 101) and leads the object, reflected
  // power prints as 4.2, SWR gets two decimals and temperatures one (41.26 gives 41.3). stStatus2
  // bit 0x01 gives "tx":true.
  EXPECT_EQ(json.find("{\"fwd\":101,\"refl\":4.2"), 0u) << json;
  for (const char* part : {"\"swr\":1.50,", "\"pa1\":41.3,", "\"pa2\":39.0,", "\"fan\":55,", "\"tx\":true,"})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  // The error entry is the first text line of error 1 with its trailing spaces trimmed.
  EXPECT_NE(json.find("\"errors\":[\"" + text1.substr(0, text1.find_last_not_of(' ') + 1)), std::string::npos)
      << json;
}

// Without a carrier the strip shows SWR 1.00, as the meter and the control port do.
TEST(WebValues, SwrWithoutACarrierIsOne) {
  SimStation station;
  Works& w = station.works();
  const struct {
    float swr;
    const char* shown;
  } cases[] = {{0.0f, "\"swr\":1.00,"}, {-1.0f, "\"swr\":1.00,"}, {1.0f, "\"swr\":1.00,"}, {2.5f, "\"swr\":2.50,"}};
  for (const auto& c : cases) {
    w.swr = c.swr;
    const std::string json = panelValuesJson(w);
    EXPECT_NE(json.find(c.shown), std::string::npos) << c.swr << ": " << json;
  }
}

TEST(WebValues, TextsAreEscapedAndBadNumbersAreZero) {
  SimStation station;
  Works& w = station.works();
  fillErrorTable(w);
  w.errorsMasked = 0;
  // A NaN SWR falls into the no-carrier case and prints 1.00, while a NaN temperature prints as
  // 0.0.
  w.swr = std::numeric_limits<float>::quiet_NaN();
  w.tempPa1 = std::numeric_limits<float>::quiet_NaN();
  setLinkText(w.errTab[4].line2, "a \"quoted\" \\ \x01");
  AddErrore(w, 4);
  std::string json = panelValuesJson(w);
  EXPECT_NE(json.find("\"swr\":1.00,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"pa1\":0.0,"), std::string::npos) << json;
  EXPECT_NE(json.find("a \\\"quoted\\\" \\\\ \\u0001\"]}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"tx\":false"), std::string::npos) << json;
}

}  // namespace
}  // namespace varno::test
