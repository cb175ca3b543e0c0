#include "sim/sound_card.h"

#include <cstdlib>
#include <fstream>

namespace varno::sim {

namespace {
// ALSA's own configuration, which defines the plugin types and the usual names.
constexpr const char* kAlsaSystemConfig = "/usr/share/alsa/alsa.conf";
}  // namespace

bool writeSoundCardConfig(const std::string& path, const std::string& recordFile, const std::string& extra) {
  std::ofstream out(path, std::ios::trunc);
  out << "pcm_type.varnosim { lib \"" VARNO_SOUND_CARD_PLUGIN "\" }\n"
      << "pcm.!hw {\n"
      << "  @args [ CARD DEV SUBDEV ]\n"
      << "  @args.CARD { type string default 0 }\n"
      << "  @args.DEV { type integer default 0 }\n"
      << "  @args.SUBDEV { type integer default -1 }\n"
      << "  type varnosim\n"
      << "  signal \"tone\"\n"
      << "  frequency 1000\n"
      << "  record \"" << recordFile << "\"\n"
      << "}\n"
      << extra;
  return static_cast<bool>(out.flush());
}

void useSoundCardConfig(const std::string& path) {
  // ALSA reads the files of this list in order; later definitions override
  // (pcm.!name) or add to the system's.
  const std::string list = std::string(kAlsaSystemConfig) + ":" + path;
  setenv("ALSA_CONFIG_PATH", list.c_str(), 1);
}

}  // namespace varno::sim
