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

// The band table of the simulated station: the shipped calibration and
// thresholds, with start points of the automatic tuner that fit the simulated
// tuner (the shipped ones fit another tuner's banks). They are the output of
// "bench/autotune --start-points": per band, five of the nominal simulated
// tuner's matches of typical antennas at the band's centre (12.5 to 800 ohm,
// each with X = -R, 0 and +R), chosen one by one to lower the SWR those
// antennas read at their best point the most; the steps are the shipped ones.
constexpr const char* kSimBandTable =
    ";VARNO band configuration of the simulated station: start points fit the simulated tuner.\n"
    ";Fstart Fstop  FwdW FwdN  ReflW ReflN  PinW PinN  Kdir  ThPin(W) ThI(A) ThRefl(W) ThFwd(W)  L0 C0 L1 C1 L2 C2 L3 "
    "C3 L4 C4  Step\n"
    "1800000\t2000000\t60 2700\t60 2700\t6 2000\t-0.005\t15\t12\t30\t130\t84 169 220 112 42 332 318 83 219 71\t8\n"
    "3500000\t4000000\t60 2700\t60 2700\t6 2000\t-0.005\t15\t12\t30\t130\t42 86 111 57 21 168 161 42 29 290\t8\n"
    "5330000\t5450000\t60 2700\t60 2700\t6 2000\t-0.005\t15\t12\t30\t130\t30 60 77 40 15 117 113 29 77 25\t6\n"
    "7000000\t7300000\t60 2700\t60 2700\t6 2000\t-0.005\t15\t12\t30\t130\t22 45 58 30 11 88 85 22 22 89\t6\n"
    "10100000\t10150000\t60 2700\t60 2700\t6 2000\t-0.005\t15\t12\t30\t130\t16 32 58 16 8 62 27 28 41 13\t5\n"
    "14000000\t14350000\t60 2700\t60 2700\t6 2000\t-0.005\t15\t12\t30\t130\t11 23 29 15 6 44 43 11 19 31\t4\n"
    "18068000\t18168000\t60 2700\t60 2700\t6 2000\t-0.005\t15\t12\t30\t130\t9 18 32 9 4 35 15 15 6 60\t4\n"
    "21000000\t21450000\t60 2700\t60 2700\t6 2000\t-0.005\t15\t12\t30\t130\t7 15 20 10 4 30 30 7 13 21\t3\n"
    "24890000\t24990000\t60 2700\t60 2700\t6 2000\t-0.005\t15\t12\t30\t130\t6 13 16 9 3 25 25 6 6 25\t3\n"
    "28000000\t29700000\t60 2700\t60 2700\t6 2000\t-0.005\t15\t12\t30\t130\t6 11 15 7 3 22 20 7 32 3\t2\n"
    "50000000\t54000000\t60 2700\t60 2700\t6 2000\t-0.005\t15\t12\t30\t130\t3 6 8 4 1 18 3 12 12 3\t2\n"
    "54000000\t54000000\t60 2700\t60 2700\t6 2000\t-0.005\t15\t12\t30\t130\t0 0 0 0 0 0 0 0 0 0\t1\n";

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
  // Before the shipped files, so that the simulated station gets its own band table.
  writeIfMissing(root + "/opt/set/config.txt", kSimBandTable);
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
