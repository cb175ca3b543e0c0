#pragma once
// A fuzz target's own station root under /tmp with an empty /opt/set,
// installed as the path root for the whole run and removed when it ends.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/log.h"
#include "platform/paths.h"

namespace varno::fuzz {

struct FuzzRoot {
  explicit FuzzRoot(const char* name) {
    plat::setTraceToStderr(false);
    std::string dir = std::string("/tmp/varno-fuzz-") + name + "-XXXXXX";
    path = mkdtemp(dir.data());
    std::filesystem::create_directories(path + "/opt/set");
    plat::setRoot(path);
  }
  ~FuzzRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace varno::fuzz
