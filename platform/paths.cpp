/*
 * Holds one root directory in a global string and prefixes it to absolute station paths.
 */
#include "platform/paths.h"

namespace varno::plat {
namespace {
std::string g_root;
}

void setRoot(const std::string& dir) {
  g_root = dir;
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
}

const std::string& root() { return g_root; }

std::string hostPath(std::string_view stationPath) {
  if (g_root.empty() || stationPath.empty() || stationPath.front() != '/') return std::string(stationPath);
  std::string out = g_root;
  // Root "/sim" and "/dev/x" give "/sim/dev/x".
  out += stationPath;
  return out;
}

}  // namespace varno::plat
