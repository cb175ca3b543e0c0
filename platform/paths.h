#pragma once
// Every absolute path the station opens, lists or globs goes through hostPath,
// so that the simulator can run the whole station inside a root directory.
#include <string>
#include <string_view>

namespace varno::plat {

// "" (the default) uses paths as they are; otherwise absolute paths resolve under dir.
void setRoot(const std::string& dir);
const std::string& root();

// Absolute station path -> path on this machine. Relative paths are left alone.
std::string hostPath(std::string_view stationPath);

}  // namespace varno::plat
