// The status views: the status bar's boxes, the "TX" marker and the
// information page. A text is checked by drawing the expected text alone on a
// blank screen and comparing the pixels of its place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "main/network.h"
#include "radio/trx_params.h"
#include "station/workers.h"
#include "station/works.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "ui/screens.h"
#include "ui/text.h"
#include "ui/views.h"

namespace varno::test {
namespace {

constexpr int kFont = 8;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kBoxText{0, 200, 255}, kRowText{0, 200, 0}, kRed{250, 0, 0}, kWhite{255, 255, 255};

// A rectangle of the screen, both corners included.
struct Area {
  int x0, y0, x1, y1;
};

// Fixture that draws the status views into its own MemoryScreen through w.fb, with the Works
// record taken from a SimStation.
class StatusViews : public ::testing::Test {
 protected:
  // Starts on the main screen with no overlay, so the status bar is drawn. Two antenna rows are
  // set (40 m and 20 m), and the 14.07 MHz frequency falls in the 20 m row.
  StatusViews() {
    TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, kFont);
    w.fb = &screen.fb;
    w.screenIdx = kScreenMain;
    w.overlayFlags = 0;
    w.modelVariant = '0';
    w.antRows = 2;
    antennaRow(0, "40m", 7000000, 7300000);
    antennaRow(1, "20m", 14000000, 14350000);
    w.freq = 14070000;
  }
  // Unloads every font so that the next test's TTFLoad starts from an empty font table.
  ~StatusViews() override { TTFUnloadAll(); }

  // snprintf truncates the name to the field's size and terminates it. BandBox shows that both
  // fStart and fStop count as inside the row.
  void antennaRow(int row, const char* name, int32_t from, int32_t to) {
    std::snprintf(w.antTab[row].name, sizeof w.antTab[row].name, "%s", name);
    w.antTab[row].fStart = from;
    w.antTab[row].fStop = to;
  }
  // Zeroes the drawn buffer before each draw, so pixels left by an earlier case are not taken for
  // the current view's output.
  void clear() { screen.back.assign(screen.back.size(), 0); }
  void drawBar() {
    clear();
    DrawStatusBar(w);
  }

  // Whether the area shows exactly the text drawn at (x, baseline) in colour c.
  ::testing::AssertionResult shows(Area a, int x, int baseline, const std::string& text, Rgb c) {
    // The expected text is drawn alone on a fresh screen, with the same font slot and position as
    // the view. Only the first three bytes of each pixel (B, G, R) are compared, so the fourth
    // byte never causes a mismatch.
    MemoryScreen expected;
    putString(kFont, x, baseline, text.c_str(), c.r, c.g, c.b, &expected.fb, 0, 0, 0, 0);
    for (int y = a.y0; y <= a.y1; ++y)
      for (int px = a.x0; px <= a.x1; ++px)
        if (std::memcmp(screen.at(px, y), expected.at(px, y), 3) != 0)
          return ::testing::AssertionFailure() << "\"" << text << "\" differs at " << px << "," << y;
    return ::testing::AssertionSuccess();
  }
  // True only when every pixel in the area, corners included, has all three colour bytes at zero.
  bool blank(Area a) {
    for (int y = a.y0; y <= a.y1; ++y)
      for (int x = a.x0; x <= a.x1; ++x)
        if (screen.at(x, y)[0] || screen.at(x, y)[1] || screen.at(x, y)[2]) return false;
    return true;
  }

  // Inside the frames of the status bar's boxes.
  static Area firstRowBox(int x0, int x1) { return {x0 + 1, 279, x1 - 1, 302}; }
  // The x range drops one pixel at each end for the box frame. Rows 279 to 302 and 308 to 331 hold
  // the baselines 298 and 327 used by the tests.
  static Area secondRowBox(int x0, int x1) { return {x0 + 1, 308, x1 - 1, 331}; }
  // One line of the information page: the text column, between the neighbouring lines.
  static Area infoLine(int baseline) { return {180, baseline - 15, 799, baseline + 3}; }

  SimStation station;
  // Refers into station, so station must be declared before it; members are initialised in
  // declaration order.
  Works& w = station.works();
  MemoryScreen screen;
};

// 10 MHz falls in no row and shows "---". 26 MHz and 28 MHz also show NOPA although they lie
// outside the 11m row, so NOPA is decided by the frequency itself.
TEST_F(StatusViews, BandBox) {
  // A row that covers 27 MHz: the amplifier is not for that band whatever the table holds.
  antennaRow(2, "11m", 26500000, 27500000);
  // Raised to 3 so the search reaches the third row added just above.
  w.antRows = 3;
  struct Case {
    uint32_t freq;
    const char* text;
  } const cases[] = {{14070000, "Band:20m"}, {7000000, "Band:40m"}, {7300000, "Band:40m"}, {10000000, "Band:---"},
                     {27000000, "NOPA"},     {26000000, "NOPA"},     {28000000, "NOPA"}};
  for (const Case& c : cases) {
    w.freq = c.freq;
    drawBar();
    EXPECT_TRUE(shows(firstRowBox(265, 400), 275, 298, c.text, kBoxText)) << c.freq;
  }
}

// Each prepare sets only the fields it names, and w is not reset between cases. Later cases
// therefore inherit earlier settings; for example "stand-by" puts bypassState back to 1 after the
// attenuator cases.
TEST_F(StatusViews, FirstRowBoxes) {
  struct Case {
    const char* name;
    void (*prepare)(Works&);
    int x0, x1, textX;
    const char* text;
    Rgb colour;
  } const cases[] = {
      {"interface", [](Works& x) { x.modeWorkIdx = 1; }, 1, 110, 10, "ZURZOL", kBoxText},
      {"coax split", [](Works& x) { x.stStatus1 = 0x01; }, 115, 260, 125, "Coax:RX+TX", kBoxText},
      {"coax common", [](Works& x) { x.stStatus1 = 0; }, 115, 260, 125, "  Coax:RTX", kBoxText},
      {"attenuator", [](Works& x) { x.bypassState = 0; x.attenuator = 2; }, 405, 520, 415, "Att 3dB", kBoxText},
      {"bad attenuator", [](Works& x) { x.bypassState = 0; x.attenuator = 9; }, 405, 520, 415, "Att 2dB", kBoxText},
      {"stand-by", [](Works& x) { x.bypassState = 1; }, 405, 520, 415, "Att StBy", kBoxText},
      {"antenna", [](Works& x) { x.numAntenna = 2; }, 525, 600, 535, "Ant 3", kBoxText},
      {"tuner bypassed", [](Works& x) { x.tuneBypass = 1; }, 605, 710, 615, "Atu: Bpy", kBoxText},
      {"tuner in line", [](Works& x) { x.tuneBypass = 0; }, 605, 710, 615, "Atu: On", kBoxText},
      {"local", [](Works& x) { x.remoteOn = 0; }, 715, 799, 725, "Local", kBoxText},
      {"remote", [](Works& x) { x.remoteOn = 1; x.remoteRestart = 0; }, 715, 799, 725, "Remote", kBoxText},
      {"remote failed", [](Works& x) { x.remoteOn = 1; x.remoteRestart = 1; }, 715, 799, 725, "Remote", kRed},
  };
  for (const Case& c : cases) {
    c.prepare(w);
    drawBar();
    EXPECT_TRUE(shows(firstRowBox(c.x0, c.x1), c.textX, 298, c.text, c.colour)) << c.name;
  }
}

// Temperatures are shown with one decimal: 31.25 becomes 31.2.
TEST_F(StatusViews, TemperaturesAndSupply) {
  w.tempPa1 = 31.25f;
  w.tempPa2 = 40.0f;
  w.cpuTemp = 50.0f;
  w.rawCurrent = 2048;  // 7.0 A
  w.tinyReply[3] = 100;  // 100 x 3.3 x 118 / 255 / 18 = 8.5 V on the standard model
  drawBar();
  const Area temperatures = secondRowBox(1, 400), supply = secondRowBox(405, 799);
  EXPECT_TRUE(shows(temperatures, 10, 327, "PA1:31.2°C   P2:40.0°C    CPU:50.0°C", kRowText));
  EXPECT_TRUE(shows(supply, 415, 327, "PA Voltage: 08.5V       Current: 07.0A", kRowText));

  // With tempMode 1 the readings are in Fahrenheit: 31.25 x 1.8 + 32 = 88.25, shown as 88.2; 40
  // gives 104.0 and 50 gives 122.0.
  w.tempMode = 1;
  drawBar();
  EXPECT_TRUE(shows(temperatures, 10, 327, "PA1:88.2°F   P2:104.0°F    CPU:122.0°F", kRowText));

  // Above 20 V the standard model's reading is not to be trusted; the high-power one reads it.
  w.tinyReply[3] = 255;
  // On the standard model, 255 x 3.3 x 118 / 255 / 18 = 21.6 V, which is above 20 V, so dashes are
  // shown.
  drawBar();
  EXPECT_TRUE(shows(supply, 415, 327, "PA Voltage: -----       Current: 07.0A", kRowText));
  w.modelVariant = '1';
  drawBar();
  EXPECT_TRUE(shows(supply, 415, 327, "PA Voltage: 63.8V       Current: 07.0A", kRowText));
}

// With enableDebug set, the raw readings are shown padded to four digits and paVoltAdc in hex.
// keyFlags 0x02 brings up the near-white key message below the bar.
TEST_F(StatusViews, DebugLinesAndKeyMessage) {
  w.enableDebug = 1;
  w.rawPw = 12;
  w.rawFwd = 345;
  w.rawRefl = 6;
  w.swr = 1.5f;
  w.paVoltAdc = 0xAB;
  w.tuneL = 10;
  w.tuneC = 20;
  w.tuneMode = 2;
  w.keyFlags = 0x02;
  drawBar();
  EXPECT_TRUE(shows({5, 258, 495, 277}, 5, 275, "PW 0012 FWD 0345 REFL 0006 SWR 1.50 (AB)", kRed));
  EXPECT_TRUE(shows({500, 258, 799, 277}, 500, 275, "freq 14070000 L10,C20,LC", kRed));
  EXPECT_TRUE(shows({5, 333, 799, 355}, 5, 350, "ATU ByPass not saved!", {250, 250, 250}));
}

TEST_F(StatusViews, WhereTheBarAndTheMarkerAreNotDrawn) {
  // Bar covers rows 270 to 340; marker is the TX box around (375, 175).
  const Area bar{0, 270, 799, 340}, marker{375, 175, 429, 209};
  w.stStatus2 = 0x01;  // transmitting
  w.meterPage = 1;
  clear();
  DrawStatusBar(w);
  ViewStatusTX(w);
  EXPECT_FALSE(blank(bar));
  // The red and green bytes of the marker's corner show that it is drawn in red in the base state.
  const uint8_t* corner = screen.at(375, 175);  // B, G, R
  EXPECT_EQ(corner[2], 250);
  EXPECT_EQ(corner[1], 0);

  struct Case {
    const char* name;
    void (*prepare)(Works&);
    bool barShown, markerShown;
  } const cases[] = {
      {"status view open", [](Works& x) { x.overlayFlags = 0x01; }, false, false},
      {"menu list", [](Works& x) { x.screenIdx = kScreenMenuList; }, false, true},
      {"firmware update", [](Works& x) { x.fwUpdateFlags = 0x04; }, false, true},
      {"fatal error", [](Works& x) { x.fatalError = 1; }, false, true},
      {"spectrum page", [](Works& x) { x.meterPage = 4; }, true, false},
      {"receiving", [](Works& x) { x.stStatus2 = 0; }, true, false},
  };
  // Each case restores the five fields to the base state, where both the bar and the marker are
  // drawn, so only prepare's change decides what is shown.
  for (const Case& c : cases) {
    w.overlayFlags = 0;
    w.screenIdx = kScreenMain;
    w.fwUpdateFlags = 0;
    w.fatalError = 0;
    w.meterPage = 1;
    w.stStatus2 = 0x01;
    c.prepare(w);
    clear();
    DrawStatusBar(w);
    ViewStatusTX(w);
    EXPECT_EQ(!blank(bar), c.barShown) << c.name;
    EXPECT_EQ(!blank(marker), c.markerShown) << c.name;
  }
}

TEST_F(StatusViews, InformationPage) {
  std::snprintf(w.swVersion, sizeof w.swVersion, "00.064");
  std::snprintf(w.microVersion, sizeof w.microVersion, "001.023");
  std::snprintf(w.eeprom0, sizeof w.eeprom0, "SN123");
  std::snprintf(w.eeprom1, sizeof w.eeprom1, "B7");
  w.modelCode = '1';
  w.modelVariant = '1';
  w.setup->EnableExtIO = '1';
  w.freq = 7100000;
  w.freqMeter = 7099000;
  TrxParams params;
  params.values[kTrxFreq] = 7100050;
  // ReadLanParam fills the IP, netmask and gateway from this file. The empty gateway shows up as
  // "Gateway:," on the page.
  writeFile(station.host(kInterfacesPath), "address 192.168.1.50\nnetmask 255.255.255.0\ngateway \n");
  ReadLanParam();
  w.stStatus1 = 0x05;
  w.stStatus2 = 0x10;
  w.retryTotal = 3;
  w.linkRestarts = 1;

  // Closed: nothing.
  clear();
  ViewStatusInfo(w, params);
  EXPECT_TRUE(blank({0, 0, 799, 479}));

  // The page is drawn only with the overlay bit set and the status screen selected.
  w.overlayFlags = 0x01;
  w.screenIdx = kScreenStatus;
  clear();
  ViewStatusInfo(w, params);
  EXPECT_TRUE(shows(infoLine(110), 180, 110, "SW ver. 00.064, FW ver. 001.023", kWhite));
  EXPECT_TRUE(shows(infoLine(132), 180, 132, "SN123 (B7), TYPE: USA, MAXPOWER: 120W", kWhite));
  // w.freq is shown first, with the TrxParams frequency in brackets.
  EXPECT_TRUE(shows(infoLine(176), 180, 176, "7100000Hz(7100050)", kWhite));
  EXPECT_TRUE(shows(infoLine(264), 180, 264, "IP:192.168.1.50, NetMask:255.255.255.0 ", kWhite));
  EXPECT_TRUE(shows(infoLine(286), 180, 286, "Gateway:, DNS: ", kWhite));
  // stStatus1 and stStatus2 are shown in hex, retryTotal after ES and linkRestarts after ER.
  EXPECT_TRUE(shows(infoLine(308), 180, 308, "State 0x05 0x10,ES:3,ER:1", kWhite));
  EXPECT_TRUE(shows(infoLine(330), 180, 330, "EXT IO connected", kWhite));
  EXPECT_TRUE(shows({5, 95, 175, 113}, 5, 110, "VERSION", kWhite));

  // Opening the page brings the EXT IO link up (its worker ends at once: the station is not running).
  w.setup->EnableExtIO = '0';
  // With running at 0, the EXT IO worker started by the view ends at once, so join returns true
  // and no thread outlives the test.
  w.running = 0;
  ViewStatusInfo(w, params);
  EXPECT_EQ(w.setup->EnableExtIO, '1');
  EXPECT_TRUE(thrSer.join());
}

}  // namespace
}  // namespace varno::test
