#!/usr/bin/env bash
# Installs every package the build, the game and the tests need (Debian 12),
# and the packages named as arguments (e.g. clang for a clang build).
# Safe to run again: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config lld
  libgtest-dev libbenchmark-dev liblua5.1-0-dev lua5.1 liblua5.4-0
  libsdl2-dev libepoxy-dev libgl1-mesa-dri libegl-mesa0
  libphysfs-dev
  libode-dev libvorbis-dev libopenal-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  glslang-dev spirv-tools spirv-cross libspirv-cross-c-shared-dev
  libstb-dev libmeshoptimizer-dev libpng-dev libjpeg62-turbo-dev
  clang libclang-rt-14-dev
  qt6-base-dev
  libfreetype-dev fonts-dejavu-core
  libboost-dev
  # The window run's X server and its input through the X test extension.
  xvfb libx11-dev libxtst-dev
)
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
