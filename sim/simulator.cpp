/*
 * Builds the simulated hardware of one station under options_.root: it seeds the root, points the
 * platform layer at that root, the emulated shell, the frame buffer, the GPIO block and the USB
 * host, then starts each device simulator that is not excluded and whose device path no test peer
 * already holds. The destructor stops the simulators before the platform hooks are cleared, and
 * resets every hook the constructor set, so later platform calls never reach the freed objects.
 */
#include "sim/simulator.h"

#include <filesystem>

#include "platform/clock.h"
#include "platform/fbdev.h"
#include "platform/gpio.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "sim/radios.h"
#include "platform/usb.h"
#include "sim/seed.h"
#include "sim/sound_card.h"

namespace varno::sim {

Simulator::Simulator(SimOptions options) : options_(std::move(options)), shell_(options_.root, options_.keptExchanges) {
  // ok_ records whether seeding worked; each file-backed simulator below starts only when it is
  // true, while the platform hooks are set either way.
  ok_ = seedRoot(options_.root);
  plat::setRoot(options_.root);
  plat::setQuickStart(options_.quick);
  plat::setShell(&shell_);
  plat::setFbDevice(&fb_);
  // Without the simulated GPIO block the station finds no GPIO device under
  // the root, as on a machine without one.
  if (!options_.noSim.count("gpio")) plat::setGpioBlock(&gpio_);
  // The transceiver's USB sound interface: "hw:N" devices through ALSA. A test
  // that wrote its own DIR/sim/asound.conf keeps it.
  const std::string soundConfig = options_.root + "/sim/asound.conf";
  // The error_code overload makes a failed check return false rather than throw, so the default
  // configuration is then written.
  std::error_code noFile;
  if (ok_ && !std::filesystem::exists(soundConfig, noFile))
    writeSoundCardConfig(soundConfig, options_.root + "/sim/audio-out.raw");
  useSoundCardConfig(soundConfig);
  const std::string ampDevice = "/dev/ttyAMA0";
  // Runs before wants() looks at the path, since wants() takes any entry there, even a dangling
  // link, as a test peer's device.
  removeStaleDeviceLink(options_.root + ampDevice);
  if (ok_ && wants("amp", ampDevice))
    amp_ = std::make_unique<AmpMicro>(options_.root + ampDevice, options_.root + "/sim/amp.log",
                                      options_.root + "/sim/amp", options_.keptExchanges);
  const RadioPlugs plugs = readRadioPlugs(options_.root);
  const std::string sim = options_.root + "/sim/";
  for (const std::string& device : {plugs.extioPort, plugs.serialCatPort, std::string("/dev/TAVOCAT0")})
    removeStaleDeviceLink(options_.root + device);
  if (ok_ && plugs.extio() && wants("extio", plugs.extioPort)) {
    extio_ = std::make_unique<ExtioRadio>(options_.root + plugs.extioPort, sim + "extio", sim + "extio.log",
                                          options_.keptExchanges);
    // Passes a raw pointer to the amplifier, which is why the destructor resets extio_ before
    // amp_.
    if (amp_) extio_->setCarrierListener([amp = amp_.get()](double watts) { amp->setDrive(watts); });
  }
  if (ok_ && plugs.ft817() && wants("cat817", plugs.serialCatPort))
    ft817_ = std::make_unique<Ft817>(options_.root + plugs.serialCatPort, sim + "ft817");
  if (ok_ && wants("catport", "/dev/TAVOCAT0"))
    catport_ = std::make_unique<CatDevice>(options_.root + "/dev/TAVOCAT0", sim + "catport", options_.keptExchanges);
  // The station never reaches the machine's own USB bus: without the receiver
  // the simulated bus is empty.
  ReceiverOptions receiver;
  // The receiver object always exists and is always the USB host; under --no-sim usb it only hides
  // itself from the bus.
  receiver.present = !options_.noSim.count("usb");
  usb_ = std::make_unique<UsbReceiver>(receiver);
  plat::setUsbHost(usb_.get());
  // The panel keeps references to gpio_ and, through the lambda, to fb_; the destructor resets it
  // before those members are destroyed.
  if (!options_.noSim.count("panel"))
    panel_ = std::make_unique<PanelFifo>(options_.root, gpio_,
                                         [this](const std::string& file) { return fb_.snapshot(file); });
}

// Device simulators go first, then the hooks are cleared in turn, so nothing in the platform layer
// points at a destroyed object.
Simulator::~Simulator() {
  catport_.reset();
  ft817_.reset();
  extio_.reset();  // drives the amplifier: goes first
  amp_.reset();
  panel_.reset();
  plat::setUsbHost(nullptr);
  usb_.reset();
  plat::setGpioBlock(nullptr);
  plat::setFbDevice(nullptr);
  plat::setShell(nullptr);
  plat::setQuickStart(false);
  plat::setRoot("");
}

bool Simulator::wants(const std::string& name, const std::string& stationDevicePath) const {
  if (options_.noSim.count(name)) return false;
  std::error_code ec;
  // symlink_status sees a dangling link as existing; if the status cannot be read it reports not
  // found, and the simulator runs.
  return !std::filesystem::exists(std::filesystem::symlink_status(options_.root + stationDevicePath, ec));
}

}  // namespace varno::sim
