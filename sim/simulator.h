#pragma once
// The simulated hardware of one station: it seeds the root, resolves the
// station's paths under it, and stands in for the frame buffer, the GPIO
// block, the shell and the devices, until it is destroyed.
#include <memory>
#include <set>
#include <string>

#include "sim/amp_micro.h"
#include "sim/cat_device.h"
#include "sim/emulated_shell.h"
#include "sim/extio_radio.h"
#include "sim/ft817.h"
#include "sim/memory_fb.h"
#include "sim/panel.h"
#include "sim/sim_gpio.h"
#include "sim/usb_receiver.h"

namespace varno::sim {

struct SimOptions {
  std::string root;           // absolute
  bool quick = false;         // shorten the start-up pauses
  std::set<std::string> noSim;  // simulators not to start: amp, extio, cat817, catport, panel, usb, gpio
  // How many of their latest exchanges the simulators keep in memory for the
  // tests that watch them in the same process.
  size_t keptExchanges = kRecentExchangesKept;
};

class Simulator {
 public:
  explicit Simulator(SimOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Whether the simulator `name`, offering its device at stationDevicePath,
  // should run: not excluded by --no-sim and the device not made by a test peer.
  bool wants(const std::string& name, const std::string& stationDevicePath) const;

  bool ok() const { return ok_; }
  MemoryFbDevice& fb() { return fb_; }
  EmulatedShell& shell() { return shell_; }
  // The simulated amplifier micro at DIR/dev/ttyAMA0; nullptr when it does not run.
  AmpMicro* amp() { return amp_.get(); }
  // The simulated transceivers (nullptr when they do not run): the ZOL on the
  // EXT IO port, the FT-817 on the serial CAT port, the CAT device at DIR/dev/TAVOCAT0.
  ExtioRadio* extio() { return extio_.get(); }
  Ft817* ft817() { return ft817_.get(); }
  CatDevice* catport() { return catport_.get(); }
  // The simulated front panel; nullptr when it does not run.
  PanelFifo* panel() { return panel_.get(); }
  SimGpioBlock& gpio() { return gpio_; }
  // The simulated USB bus with the ZOL receiver (without it under --no-sim usb).
  UsbReceiver& usb() { return *usb_; }
  const SimOptions& options() const { return options_; }

 private:
  SimOptions options_;
  bool ok_ = false;
  MemoryFbDevice fb_;
  SimGpioBlock gpio_;
  EmulatedShell shell_;
  std::unique_ptr<PanelFifo> panel_;
  std::unique_ptr<AmpMicro> amp_;
  std::unique_ptr<ExtioRadio> extio_;
  std::unique_ptr<Ft817> ft817_;
  std::unique_ptr<CatDevice> catport_;
  std::unique_ptr<UsbReceiver> usb_;
};

}  // namespace varno::sim
