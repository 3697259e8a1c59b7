#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config ccache git
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libexpat1-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0 libmeshoptimizer-dev
  libdw-dev
  fonts-dejavu-core libpng-tools libjpeg-turbo-progs
  fonts-urw-base35
  libfreetype-dev
  libpixman-1-dev
  libsquish-dev
  libboost-dev
  libglm-dev
  libsamplerate0-dev
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
