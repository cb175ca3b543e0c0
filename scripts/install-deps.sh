#!/usr/bin/env bash
# Installs the Debian packages the station needs to build, run on simulated
# hardware and test. Idempotent: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  libfreetype-dev libpng-dev libusb-1.0-0-dev libasound2-dev libopus-dev
  libssl-dev libglib2.0-dev libgtest-dev libgmock-dev libbenchmark-dev
  libturbojpeg0-dev libjpeg-turbo-progs libfftw3-dev libgpiod-dev libhwy-dev
  fonts-dejavu-core fonts-dejavu-extra fonts-paratype
  libhamlib-utils
  libcivetweb-dev openssl chromium chromium-driver python3-selenium python3-pil
)

exec bash "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
