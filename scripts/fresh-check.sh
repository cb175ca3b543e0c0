#!/usr/bin/env bash
# Proves the README on a fresh system: builds a minimal Debian 12 root with
# mmdebstrap (only g++, make, cmake, git, python3, ca-certificates), clones the
# commit under test into it and runs the README's test command there, as a new
# user would. Any install step the project forgot then fails here.
# Usage: scripts/fresh-check.sh [COMMIT]   (default HEAD; runs as root or through sudo)
# FRESH_MIRROR overrides the Debian mirror (default http://deb.debian.org).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
commit="$(git -C "$here" rev-parse --verify "${1:-HEAD}^{commit}")"
mirror="${FRESH_MIRROR:-http://deb.debian.org}"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! command -v mmdebstrap >/dev/null; then
  echo "fresh-check: installing mmdebstrap"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap
fi

root="$(mktemp -d "${TMPDIR:-/var/tmp}/varno-fresh-XXXXXX")"
mounted=()
inside=""  # process group of the command run inside the root

# Unmounts what was mounted (newest first), and removes the root only when
# nothing is mounted under it any more: removing it with the host's /dev
# still bound inside would delete the host's device nodes.
cleanup() {
  local status=$? i
  if [ -n "$inside" ] && kill -0 "$inside" 2>/dev/null; then
    $SUDO kill -TERM -- "-$inside" 2>/dev/null || $SUDO kill -TERM "$inside" 2>/dev/null || true
    wait "$inside" 2>/dev/null || true
  fi
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    $SUDO umount "${mounted[i]}" 2>/dev/null || $SUDO umount -l "${mounted[i]}" || true
  done
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "fresh-check: mounts left under $root, not removing it" >&2
    findmnt -rn -o TARGET | grep "^$root/" >&2
    status=1
  else
    $SUDO rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

echo "fresh-check: Debian 12 root in $root for commit $commit"
$SUDO mmdebstrap --mode=root --variant=apt --include=g++,make,cmake,git,python3,ca-certificates \
  bookworm "$root" \
  "deb $mirror/debian bookworm main" \
  "deb $mirror/debian bookworm-updates main" \
  "deb $mirror/debian-security bookworm-security main"

bind() {
  $SUDO mkdir -p "$root$2"
  $SUDO mount "${@:3}" "$1" "$root$2"
  mounted+=("$root$2")
}
bind proc /proc -t proc
bind sysfs /sys -t sysfs
bind /dev /dev --bind
bind /dev/pts /dev/pts --bind
$SUDO cp /etc/resolv.conf "$root/etc/resolv.conf"
# An installed Debian has "localhost" in /etc/hosts (the installer writes it;
# mmdebstrap does not): the browser test's driver is reached by that name.
if [ ! -s "$root/etc/hosts" ]; then
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' | $SUDO tee "$root/etc/hosts" >/dev/null
fi

# The commit under test, cloned as a user would clone it.
$SUDO git clone --quiet --no-checkout "$here" "$root/root/varno"
$SUDO git -C "$root/root/varno" checkout --quiet "$commit"

# The README's test command, in the new system. It runs in its own process
# group, waited for in the background, so that a signal reaches the cleanup at
# once and the whole group is stopped before the mounts are undone.
$SUDO setsid chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  /bin/bash -c 'cd /root/varno && bash scripts/test.sh' &
inside=$!
wait "$inside"
inside=""
echo "fresh-check: the README's test command passed on a fresh Debian 12"
