#pragma once
// Where the simulated transceivers plug in: the station's setup file names the
// EXT IO port and the serial CAT port (both "/dev/ttyUSB1" by default), and
// the current bank's antenna file says which transceiver the station works
// with. When both ports are one device, the transceiver of the bank's work
// mode sits on it, as an operator would plug it.
#include <string>

namespace varno::sim {

struct RadioPlugs {
  std::string extioPort = "/dev/ttyUSB1";      // SerPort
  std::string serialCatPort = "/dev/ttyUSB1";  // CatSerialPort
  int workMode = 1;                            // 0 generic, 1 EXT IO transceiver, 2 FT-817
  bool extio() const { return extioPort != serialCatPort || workMode != 2; }
  bool ft817() const { return extioPort != serialCatPort || workMode == 2; }
};

// Reads ROOT/opt/set/setup.txt and the bank's antenna file; defaults where they are missing.
RadioPlugs readRadioPlugs(const std::string& root);

}  // namespace varno::sim
