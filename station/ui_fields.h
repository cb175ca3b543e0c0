#pragma once
// Station-record fields of the local user interface.
#include <atomic>
#include <cstdint>

namespace varno {

struct FbInfo;

// Caption changes the link, tables and tuner ask for. They only set these bits;
// the button strip writes the captions when it is drawn next, so that no
// subsystem below the user interface touches the screen table.
enum CaptionRequest : uint32_t {
  kCaptionAttenuator = 1u << 0,   // main screen, button 2: the attenuator or stand-by
  kCaptionAntennaAuto = 1u << 1,  // main screen, button 3: the antenna the table chose
  kCaptionTunerOn = 1u << 2,      // tuner screen, button 4: "On"
  kCaptionTunerOff = 1u << 3,     // tuner screen, button 4: "Off"
  kCaptionManualTune = 1u << 4,   // manual-tune screen: mode, L and C
};

struct UiFields {
  FbInfo* fb = nullptr;
  char bgImage[32] = {};  // name of the background picture last loaded
  int imgX = 0;  // top-left corner of the pictures
  int imgY = 0;
  std::atomic<int> screenIdx{0};  // current screen, 0 = main
  std::atomic<int> meterPage{0};
  std::atomic<int> overlayFlags{0};  // a menu or page covers the main screen
  std::atomic<int> antColSel{0};
  // bit 0 a held button is inside its long-press window, bit 1 a manual store was refused
  // (tuner in bypass), bit 3 the parameter menu was opened for an update
  std::atomic<uint8_t> keyFlags{0};
  std::atomic<uint8_t> manualTune{0};  // the tuner key opened the manual tune screen
  std::atomic<int> spanHz{0};
  std::atomic<uint32_t> captionRequests{0};  // CaptionRequest bits not yet written

  // Parameter menu: the entry selected, its item, the number of entries.
  std::atomic<int> menuSel{0};
  std::atomic<int> menuItem{0};
  std::atomic<int> menuCount{0};
};

}  // namespace varno
