// The screen table, its caption setters and the button strip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "link/errors.h"
#include "radio/trx_params.h"
#include "station/works.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/test_support.h"
#include "ui/error_strip.h"
#include "ui/screens.h"

namespace varno::test {
namespace {

// Returns one caption line of a screen as a std::string, read from a copy of the table, so the
// tests compare text with EXPECT_EQ instead of comparing char pointers.
std::string caption(int screen, int button, int line) { return copyScreen(screen).caption[button][line]; }

// Every test gets a freshly filled screen table and a station whose drawing goes into memory, so
// tests can read both captions and pixels.
class Screens : public ::testing::Test {
 protected:
  Screens() {
    // Drawing goes into the memory screen, which lets the strip tests read back single pixels
    // through mem.at().
    w.fb = &mem.fb;
    w.errorsMasked = 0;
    // Members are built before this body runs, so the station's works and the memory screen both
    // exist here; the table is filled again for each test, so changes from one test do not reach
    // the next.
    InitMenuNova(w);
  }
  SimStation station;
  Works& w = station.works();
  MemoryScreen mem;
};

TEST_F(Screens, StartUpFillsTheTableAndTheErrorTexts) {
  EXPECT_EQ(caption(0, 0, 0), "  MEM");
  EXPECT_EQ(caption(0, 0, 1), "BANK 1");
  EXPECT_EQ(caption(0, 5, 0), "   VIEW ");
  EXPECT_EQ(caption(3, 5, 1), "Tune");
  EXPECT_EQ(caption(12, 5, 0), "Disable");
  // Screens 14 and 15 get no captions, so their first caption line is empty.
  EXPECT_EQ(caption(14, 0, 0), "");  // 14 and 15 stay empty
  // Screen 0's value pairs with the underline under buttons 1 and 6 that
  // StripFacesFrameAndUnderline checks; screen 4 has a different value.
  EXPECT_EQ(copyScreen(0).underline, 0x21);
  EXPECT_EQ(copyScreen(4).underline, 0x01);
  EXPECT_EQ(w.menuCount, 31);
  EXPECT_STREQ(w.errTab[1].line1, "HI SWR");
}

TEST_F(Screens, VariableCaptions) {
  struct Case {
    const char* name;
    int screen;
    void (*prepare)(Works&);
    void (*setter)(Works&);
    int button;
    const char* expected;
  };
  // The cases run in order on the same works, and each prepare sets only the fields its own setter
  // reads.
  const Case cases[] = {
      {"bypass", 0, [](Works& x) { x.bypassState = 1; }, SetAttenuatorLabel, 1, "  StBy"},
      {"attenuator 2", 0, [](Works& x) { x.bypassState = 0; x.attenuator = 2; }, SetAttenuatorLabel, 1, "  3dB"},
      {"bad attenuator", 0, [](Works& x) { x.bypassState = 0; x.attenuator = 9; }, SetAttenuatorLabel, 1, "  2dB"},  // "AT01;" is sent
      {"antenna by the table", 0, [](Works& x) { x.numAntenna = 1; }, LabelAntennaAuto, 2, "Auto 2"},
      {"bank", 0, [](Works& x) { x.numBanco = 7; }, SetModeWorkLabel, 0, "BANK7"},
      {"reset all", 11, [](Works& x) { x.resetBank = x.maxBank.load(); }, LblRESET, 1, "  ALL"},
      {"reset one", 11, [](Works& x) { x.resetBank = 2; }, LblRESET, 1, "    2"},
      {"tuner bypassed", 3, [](Works& x) { x.tuneBypass = 1; }, LabelByPassATU, 3, "   Bpy"},
      {"tuner in line", 3, [](Works& x) { x.tuneBypass = 0; }, LabelByPassATU, 3, "   On"},
      {"save bank", 8, [](Works& x) { x.saveBank = 4; }, LabelSAVEATU, 1, "   4"},
      {"save antenna", 8, [](Works& x) { x.saveAnt = 1; }, LabelSAVEATU, 2, "     2"},
      {"copy to", 10, [](Works& x) { x.copyTo = 3; }, LblCOPY, 2, "    3"},
      {"manual L", 4, [](Works& x) { x.tuneL = 511; }, ImpostaLblManuale, 2, "     511"},
      {"manual mode", 4, [](Works& x) { x.tuneMode = 2; }, ImpostaLblManuale, 0, "LC"},
      {"interface", 6, [](Works& x) { x.modeWorkIdx = 2; }, LblMenuAntenna, 1, " FT-817"},
  };
  for (const Case& c : cases) {
    // The screen shown is set to the case's screen, because a setter leaves its caption alone
    // while another screen is shown (see SettersLeaveOtherScreensAlone).
    w.screenIdx = c.screen;
    c.prepare(w);
    c.setter(w);
    // Only the second caption line of the button is checked; the first line stays as the table had
    // it.
    EXPECT_EQ(caption(c.screen, c.button, 1), c.expected) << c.name;
  }
}

// The link, tables and tuner only ask for a caption; the strip writes it.
TEST_F(Screens, CaptionRequestsAreWrittenByTheStrip) {
  struct Case {
    const char* name;
    int screen;
    uint32_t asked;
    int button;
    const char* expected;
  };
  w.bypassState = 0;
  w.attenuator = 3;
  w.numAntenna = 2;
  w.tuneMode = 1;
  const Case cases[] = {
      {"attenuator", kScreenMain, kCaptionAttenuator, 1, "  5dB"},
      {"antenna by the table", kScreenMain, kCaptionAntennaAuto, 2, "Auto 3"},
      {"tuner on", kScreenTuner, kCaptionTunerOn, 3, "On"},
      {"tuner off", kScreenTuner, kCaptionTunerOff, 3, "Off"},
      {"manual mode", kScreenManualTune, kCaptionManualTune, 0, "CL"},
  };
  for (const Case& c : cases) {
    w.screenIdx = c.screen;
    // A marker is written straight into the table so the test can tell whether the request alone
    // changed the caption.
    std::snprintf(Novamenu[c.screen].caption[c.button][1], kCaptionSize, "?");
    w.captionRequests = c.asked;
    EXPECT_EQ(caption(c.screen, c.button, 1), "?") << c.name << ": asking alone writes nothing";
    // The strip writes the caption from the current works, so attenuator 3 gives "  5dB" and
    // antenna 2 gives "Auto 3", then it clears the requests (checked on the next line).
    applyCaptionRequests(w);
    EXPECT_EQ(caption(c.screen, c.button, 1), c.expected) << c.name;
    EXPECT_EQ(w.captionRequests, 0u) << c.name;
  }
}

TEST_F(Screens, SettersLeaveOtherScreensAlone) {
  w.screenIdx = 3;
  w.bypassState = 0;
  w.attenuator = 3;
  // The attenuator caption is on screen 0 while screen 3 is shown, so the setter must leave it as
  // it was.
  const std::string before = caption(0, 1, 1);
  SetAttenuatorLabel(w);
  EXPECT_EQ(caption(0, 1, 1), before);
  char dest[8] = "keep";
  // Index 3 has no interface name and leaves the buffer as it was; index 1 writes "ZURZOL", which
  // fits the 8-byte buffer with its terminator.
  GetLblInterface(3, dest);
  EXPECT_STREQ(dest, "keep");
  GetLblInterface(1, dest);
  EXPECT_STREQ(dest, "ZURZOL");
}

TEST_F(Screens, TuneKeysShowTheRunningTune) {
  w.screenIdx = 3;
  struct Case {
    int phase, fine;
    const char* tuneF;
    const char* tuneC;
  };
  // The two tune keys follow tunePhase and tuneFine: only phase 1 with fine 1 shows TuneF as On,
  // and only phase 1 with fine 0 shows TuneC as On.
  const Case cases[] = {{1, 1, "    On", "Off"}, {0, 1, "   Off", "Off"}, {1, 0, "   Off", "    On"}};
  for (const Case& c : cases) {
    w.tunePhase = c.phase;
    w.tuneFine = c.fine;
    LoadButtons(w, TrxParams{});
    EXPECT_EQ(caption(3, 1, 1), c.tuneF) << c.phase << c.fine;
    EXPECT_EQ(caption(3, 2, 1), c.tuneC) << c.phase << c.fine;
  }
  // With this value set the two captions are expected to stay as the last loop pass left them.
  w.tuneEnabled = 0x80;  // no tuner: the captions stay
  w.tunePhase = 1;
  LoadButtons(w, TrxParams{});
  EXPECT_EQ(caption(3, 2, 1), "    On");
  EXPECT_EQ(caption(3, 1, 1), "   Off");
}

TEST_F(Screens, PendingErrorTurnsButtonSixIntoTheResetKey) {
  w.screenIdx = 0;
  // Only code 1 turns button six into the reset key, while code 2 on its own leaves " VIEW ".
  AddErrore(w, 2);  // a temperature alarm alone is not reset by the key
  EXPECT_STREQ(captionsToDraw(w, 0).screen.caption[5][0], "   VIEW ");
  AddErrore(w, 1);
  for (int screen : {0, 3}) {
    // captionsToDraw returns the captions the strip would draw, together with the x positions of
    // button six's two lines; screens 0 and 3 both get the reset key at 690 and 695.
    StripCaptions shown = captionsToDraw(w, screen);
    EXPECT_STREQ(shown.screen.caption[5][0], "RESET");
    EXPECT_STREQ(shown.screen.caption[5][1], " Error ");
    EXPECT_EQ(shown.upper6X, 690);
    EXPECT_EQ(shown.lower6X, 695);
  }
  // On screen 4 a pending error leaves button six as STARTTX.
  EXPECT_STREQ(captionsToDraw(w, 4).screen.caption[5][0], "STARTTX");
  EXPECT_EQ(caption(0, 5, 0), "   VIEW ");  // the table itself keeps its caption
  // On the editor the arrows are offered only for addresses.
  EXPECT_STREQ(captionsToDraw(w, 2).screen.caption[1][0], " ");
}

TEST_F(Screens, StripFacesFrameAndUnderline) {
  auto rgb = [this](int x, int y) {
    // Pixels are stored blue first, so the lambda reads them back to front to print them as R,G,B.
    const uint8_t* p = mem.at(x, y);
    return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
  };
  w.screenIdx = 0;
  LoadButtons(w, TrxParams{});
  EXPECT_EQ(rgb(5, 430), "40,40,40");       // face
  // x 131 lies between buttons 1 and 2 and keeps the black of the empty frame buffer.
  EXPECT_EQ(rgb(131, 430), "0,0,0");        // the gap keeps the picture
  EXPECT_EQ(rgb(50, 420), "120,120,120");   // top frame line
  EXPECT_EQ(rgb(130, 450), "120,120,120");  // right frame line
  EXPECT_EQ(rgb(2, 478), "250,150,0");      // underline of button 1
  EXPECT_EQ(rgb(796, 479), "250,150,0");    // and of button 6
  EXPECT_EQ(rgb(128, 478), "40,40,40");

  w.screenIdx = 3;  // no underline
  LoadButtons(w, TrxParams{});
  EXPECT_EQ(rgb(2, 478), "40,40,40");
}

TEST_F(Screens, ErrorStripShowsTheSixNewestNewestAtTheLeft) {
  auto rgb = [this](int x, int y) {
    const uint8_t* p = mem.at(x, y);
    return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
  };
  // While a page covers the main screen, DrawError draws nothing and x 700 stays black.
  w.overlayFlags = 1;  // a page covers the main screen: no strip
  AddErrore(w, 1);
  DrawError(w);
  EXPECT_EQ(rgb(700, 380), "0,0,0");
  w.overlayFlags = 0;
  DrawError(w);
  EXPECT_EQ(rgb(700, 380), "255,30,0");  // one error: the right-most slot, red
  // With six more errors there are seven, but only six boxes are drawn, so the oldest one (code 1)
  // drops off the right end.
  for (int code : {4, 9, 10, 17, 18, 20}) AddErrore(w, code);  // orange ones, the last one newest
  DrawError(w);
  EXPECT_EQ(rgb(10, 380), "250,150,0");   // newest (20) at the left
  EXPECT_EQ(rgb(700, 380), "250,150,0");  // code 4 now at the right: code 1, the oldest, is not shown
  EXPECT_EQ(rgb(5, 380), "255,255,255");  // frame: left end, top and bottom lines
  EXPECT_EQ(rgb(60, 370), "255,255,255");
  EXPECT_EQ(rgb(60, 415), "255,255,255");
  EXPECT_EQ(rgb(131, 380), "0,0,0");  // between the boxes
}

TEST_F(Screens, MainPictureFollowsTheMeterPage) {
  struct Case {
    int page;
    uint8_t variant;
    const char* picture;
  };
  // The cases run in order: page 9 has no picture of its own, so it still expects "m5a", which
  // page 5 set just before it.
  const Case cases[] = {{1, '0', "img1"}, {3, '1', "img1b"}, {2, '0', "img3"}, {2, '1', "img3b"},
                        {5, '0', "m5a"},  {9, '0', "m5a"}};  // other pages keep the last picture
  for (const Case& c : cases) {
    w.meterPage = c.page;
    w.modelVariant = c.variant;
    SetWorkImg(w);
    EXPECT_STREQ(w.bgImage, c.picture) << c.page;
  }
  w.meterPage = 5;
  SetWorkImg(w);
  // Meter page 5 also sets the span to 80000 Hz.
  EXPECT_EQ(w.spanHz, 80000);
}

TEST_F(Screens, ExtIoWorkerFlagIsClearedOutsideItsWorkMode) {
  for (int mode : {0, 1, 2}) {
    // The flag is set again on each pass so that every mode starts from '1'; only mode 1 keeps it.
    w.setup->EnableExtIO = '1';
    w.modeWorkIdx = mode;
    SetWorkImg(w);
    EXPECT_EQ(w.setup->EnableExtIO.load(), mode == 1 ? '1' : '0') << mode;
  }
}

TEST_F(Screens, EscapeFromStatusOnlyWhenItIsOpen) {
  // With bit 0x01 clear, EscFromStatus returns 0 and leaves the flags unchanged.
  w.overlayFlags = 0x02;
  EXPECT_EQ(EscFromStatus(w), 0);
  EXPECT_EQ(w.overlayFlags, 0x02);
  w.overlayFlags = 0x03;
  // With bit 0x01 set, it clears only that bit, keeps 0x02 and returns 1.
  EXPECT_EQ(EscFromStatus(w), 1);
  EXPECT_EQ(w.overlayFlags, 0x02);
}

}  // namespace
}  // namespace varno::test
