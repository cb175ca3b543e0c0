#!/usr/bin/env bash
# Checks a built Debian package of the station: its control data and
# dependencies, the files in place, the systemd units, lintian, and an install
# into an empty dpkg root (default tables laid down, a user's table kept on
# reinstall).
#   scripts/check-package.sh build-arm64/varno_0.64_arm64.deb
set -euo pipefail
deb="$(realpath "${1:?usage: scripts/check-package.sh PACKAGE.deb}")"

here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/apt-install-missing.sh" lintian systemd dpkg-dev

fail() { echo "check-package: $*" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== dpkg-deb --info"
dpkg-deb --info "$deb"
depends="$(dpkg-deb --field "$deb" Depends)"
names=" $(echo "$depends" | sed -E 's/\([^)]*\)//g; s/[|,]/ /g' | tr -s ' ') "
# The fonts by name; the libraries as dpkg-shlibdeps found them in the program.
for dep in fonts-dejavu-core fonts-dejavu-extra fonts-paratype libc6 libstdc++6 libfreetype6 libpng16-16; do
  [[ "$names" == *" $dep "* ]] || fail "Depends lacks $dep: $depends"
done

echo "== files"
tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
for f in usr/bin/varno opt/Varno/start.png opt/Varno/statusB.png usr/share/varno/opt-set/config.txt \
         usr/share/varno/opt-set/filter.txt lib/systemd/system/varno.service lib/systemd/system/opt-set.mount \
         usr/share/doc/varno/copyright usr/bin/varno-webpass opt/Varno/web/panel.html \
         usr/share/man/man1/varno.1.gz usr/share/man/man1/varno-webpass.1.gz; do
  [ -e "$tree/$f" ] || fail "missing /$f"
done
[ -d "$tree/opt/set" ] || fail "missing /opt/set"
[ -x "$tree/usr/bin/varno" ] || fail "/usr/bin/varno is not executable"
for face in PTS55F PTS75F; do
  [ "$(readlink "$tree/opt/fonts/${face}_W.ttf")" = "/usr/share/fonts/truetype/paratype/$face.ttf" ] ||
    fail "/opt/fonts/${face}_W.ttf does not point at the packaged PT Sans face"
done

echo "== systemd-analyze verify"
# The units are checked inside the unpacked tree, where /usr/bin/varno exists;
# the system's own units (targets the service and the mount refer to) join them.
cp -rn /lib/systemd/system/. "$tree/lib/systemd/system/"
systemd-analyze verify --root="$tree" --man=no /lib/systemd/system/opt-set.mount /lib/systemd/system/varno.service

echo "== lintian"
lintian --fail-on error --display-info "$deb"

echo "== install into an empty root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
arch="$(dpkg-deb --field "$deb" Architecture)"
dpkg --root="$root" --add-architecture "$arch"
install_deb() {
  dpkg --root="$root" --force-depends --force-script-chrootless --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
}
install_deb
cmp "$root/opt/set/config.txt" "$tree/usr/share/varno/opt-set/config.txt" || fail "default config.txt not laid down"
echo "; the user's own band table" >"$root/opt/set/config.txt"
install_deb
[ "$(cat "$root/opt/set/config.txt")" = "; the user's own band table" ] || fail "reinstall overwrote the user's config.txt"
echo "package checks passed: $(basename "$deb")"
