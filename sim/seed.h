#pragma once
// Lays out a root directory for the simulated station: the settings directory
// with the default tables, the fonts where the station looks for them, the
// screen pictures in the station's working directory, and the device and
// simulator directories.
#include <string>

namespace varno::sim {

// The station's working directory under the root (where the pictures live).
std::string workingDirectory(const std::string& root);

// Creates what is missing under root; never overwrites an existing file.
// Returns false (logged) when the root cannot be laid out.
bool seedRoot(const std::string& root);

// The first bank of the simulated station in work mode "Generic" (the
// frequency from the amplifier's counter, which follows the simulated
// carrier), unless the root has one.
void seedGenericBank(const std::string& root);

// The browser panel of the simulated station: on, on loopback port 8080,
// pass word kSimWebPassword, unless the root has its own settings; the page
// files are a link to the sources, so that a page edited shows at once.
constexpr const char* kSimWebPassword = "varno";
void seedWebPanel(const std::string& root);

}  // namespace varno::sim
