#include "sim/simulator.h"

#include <filesystem>

#include "platform/clock.h"
#include "platform/fbdev.h"
#include "platform/gpio.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/usb.h"
#include "sim/seed.h"

namespace varno::sim {

Simulator::Simulator(SimOptions options) : options_(std::move(options)), shell_(options_.root) {
  ok_ = seedRoot(options_.root);
  plat::setRoot(options_.root);
  plat::setQuickStart(options_.quick);
  plat::setShell(&shell_);
  plat::setFbDevice(&fb_);
  plat::setGpioBlock(&gpio_);
  const std::string ampDevice = "/dev/ttyAMA0";
  removeStaleDeviceLink(options_.root + ampDevice);
  if (ok_ && wants("amp", ampDevice))
    amp_ = std::make_unique<AmpMicro>(options_.root + ampDevice, options_.root + "/sim/amp.log",
                                      options_.root + "/sim/amp");
  // The station never reaches the machine's own USB bus: without the receiver
  // the simulated bus is empty.
  ReceiverOptions receiver;
  receiver.present = !options_.noSim.count("usb");
  usb_ = std::make_unique<UsbReceiver>(receiver);
  plat::setUsbHost(usb_.get());
  if (!options_.noSim.count("panel"))
    panel_ = std::make_unique<PanelFifo>(options_.root, gpio_,
                                         [this](const std::string& file) { return fb_.snapshot(file); });
}

Simulator::~Simulator() {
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
  return !std::filesystem::exists(std::filesystem::symlink_status(options_.root + stationDevicePath, ec));
}

}  // namespace varno::sim
