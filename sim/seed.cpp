#include "sim/seed.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/log.h"
#include "web/password.h"

namespace varno::sim {

namespace fs = std::filesystem;

namespace {

struct FontLink {
  const char* stationPath;
  const char* hostFile;
};

// The two PT Sans faces the station loads from /opt/fonts come from fonts-paratype.
constexpr FontLink kFonts[] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"},
    {"/opt/fonts/PTS55F_W.ttf", "/usr/share/fonts/truetype/paratype/PTS55F.ttf"},
    {"/opt/fonts/PTS75F_W.ttf", "/usr/share/fonts/truetype/paratype/PTS75F.ttf"},
};

// Copies every file of a directory that the destination does not have yet.
void copyMissing(const fs::path& from, const fs::path& to, const char* extension) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return;
  for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) {
    if (!e.is_regular_file() || (extension && e.path().extension() != extension)) continue;
    fs::path target = to / e.path().filename();
    if (!fs::exists(target, ec)) fs::copy_file(e.path(), target, ec);
    if (ec) plat::logErr("seed: can't copy %s: %s", e.path().c_str(), ec.message().c_str());
  }
}

// The simulated station takes its frequency from the amplifier's own counter
// (work mode "Generic"), which follows the simulated carrier; the bands are
// the default ones, amplifier in line, tuner bypassed.
constexpr const char* kSimAntennaTable =
    "!Gen\n"
    "160m 1800000 2000000 1 1 1 0 0.0\n80m 3500000 4000000 1 1 1 0 0.0\n60m 5330500 5450000 1 1 1 0 0.0\n"
    "40m 7000000 7300000 1 1 1 0 0.0\n30m 10100000 10150000 1 1 1 0 0.0\n20m 14000000 14350000 1 1 1 0 0.0\n"
    "17m 18068000 18168000 1 1 1 0 0.0\n15m 21000000 21450000 1 1 1 0 0.0\n12m 24890000 24990000 1 1 1 0 0.0\n"
    "10m 28000000 29700000 1 1 1 0 0.0\n6m 50000000 54000000 1 1 1 0 0.0\n";

// A static address on the wired interface, as the amplifier's Pi is set up.
constexpr const char* kSimInterfaces =
    "# interfaces(5) file used by ifup(8) and ifdown(8)\n"
    "source /etc/network/interfaces.d/*\n\n"
    "auto lo\niface lo inet loopback\n\n"
    "auto eth0\niface eth0 inet static\n"
    "address 192.168.1.50\nnetmask 255.255.255.0\ngateway 192.168.1.1\nnameserver 192.168.1.1\n";

void writeIfMissing(const fs::path& file, const char* contents) {
  std::error_code ec;
  if (fs::exists(file, ec)) return;
  std::ofstream(file) << contents;
}

}  // namespace

std::string workingDirectory(const std::string& root) { return root + "/opt/Varno"; }

bool seedRoot(const std::string& root) {
  std::error_code ec;
  for (const char* dir : {"/opt/set", "/opt/fonts", "/opt/Varno", "/dev", "/sim", "/etc/network",
                          "/usr/share/fonts/truetype/dejavu"}) {
    fs::create_directories(root + dir, ec);
    if (ec) {
      plat::logErr("seed: can't create %s%s: %s", root.c_str(), dir, ec.message().c_str());
      return false;
    }
  }
  for (const FontLink& f : kFonts) {
    fs::path link = root + f.stationPath;
    if (!fs::exists(fs::symlink_status(link, ec))) fs::create_symlink(f.hostFile, link, ec);
  }
  const fs::path assets = VARNO_ASSET_DIR;
  copyMissing(assets, workingDirectory(root), ".png");
  copyMissing(assets / "opt-set", root + "/opt/set", nullptr);
  writeIfMissing(root + "/etc/network/interfaces", kSimInterfaces);
  return true;
}

void seedGenericBank(const std::string& root) {
  writeIfMissing(root + "/opt/set/antenna_b1.txt", kSimAntennaTable);
}

void seedWebPanel(const std::string& root) {
  writeIfMissing(root + "/opt/set/web.txt", "; browser panel of the simulated station\nPort: 8080\nAddress: 127.0.0.1\n");
  std::error_code ec;
  if (!fs::exists(root + "/opt/set/webpass.txt", ec)) {
    if (auto hash = hashWebPassword(kSimWebPassword)) {
      writeIfMissing(root + "/opt/set/webpass.txt", webPassFileText(*hash).c_str());
      fs::permissions(root + "/opt/set/webpass.txt", fs::perms::owner_read | fs::perms::owner_write, ec);
    }
  }
  fs::path pages = workingDirectory(root) + "/web";
  if (!fs::exists(fs::symlink_status(pages, ec))) fs::create_directory_symlink(fs::path(VARNO_ASSET_DIR) / "web", pages, ec);
  if (ec) plat::logErr("seed: can't link the browser panel's pages: %s", ec.message().c_str());
}

}  // namespace varno::sim
