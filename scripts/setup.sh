#!/usr/bin/env bash
# Installs every Debian 12 package the product, its tests and benchmarks need.
# Does nothing when all of them are present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libzip-dev zlib1g-dev libdeflate-dev zip unzip libvips-dev libpugixml-dev libxml2-dev
  fonts-liberation
  qt6-base-dev qt6-base-dev-tools libqscintilla2-qt6-dev libgl-dev qt6-translations-l10n
  xvfb xauth
  libreoffice-writer-nogui bubblewrap python3-uno
  parallel
  epubcheck default-jre-headless default-jdk-headless
  pandoc python3
  desktop-file-utils
  lintian appstream bash-completion man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
