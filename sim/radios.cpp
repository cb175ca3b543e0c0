/*
 * Finds where the simulated transceivers plug in. "Key: value" lines of setup.txt override the
 * default ports and choose the bank, and the first non-comment line of that bank's antenna file
 * sets the work mode; missing files or keys leave the RadioPlugs defaults.
 */
#include "sim/radios.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace varno::sim {

namespace {

// Trailing CR, LF and spaces and leading spaces go, e.g. "  /dev/ttyS0 \r" becomes "/dev/ttyS0"; a
// value of only spaces becomes empty.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

}  // namespace

RadioPlugs readRadioPlugs(const std::string& root) {
  RadioPlugs plugs;
  int bank = 1;
  std::ifstream setup(root + "/opt/set/setup.txt");
  for (std::string line; std::getline(setup, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
    if (key == "SerPort" && !value.empty()) plugs.extioPort = value;
    if (key == "CatSerialPort" && !value.empty()) plugs.serialCatPort = value;
    // atoi gives 0 for a non-numeric value, which selects the fallback file below.
    if (key == "NumBanco") bank = std::atoi(value.c_str());
  }
  char name[64];
  // Banks 1 to 19 map to antenna_bN.txt, so "NumBanco: 3" reads antenna_b3.txt; any other number
  // reads antenna.txt.
  if (bank >= 1 && bank <= 19) std::snprintf(name, sizeof name, "/opt/set/antenna_b%d.txt", bank);
  else std::snprintf(name, sizeof name, "/opt/set/antenna.txt");
  std::ifstream antennas(root + name);
  for (std::string line; std::getline(antennas, line);) {
    if (line.empty() || line[0] == ';') continue;
    // rfind(prefix, 0) == 0 is a prefix test. A first line with neither prefix leaves workMode at
    // 1.
    if (line.rfind("!817", 0) == 0) plugs.workMode = 2;
    if (line.rfind("!Gen", 0) == 0) plugs.workMode = 0;
    break;  // the header, when there is one, is the first line
  }
  return plugs;
}

}  // namespace varno::sim
