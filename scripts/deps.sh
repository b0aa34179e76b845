#!/usr/bin/env bash
# Installs the Debian packages the program needs to build and run
# ("deps.sh build") or to run its test suite as well ("deps.sh test").
# Packages already installed are left alone, so a second run does nothing.
set -euo pipefail

build_packages=(
  cmake g++ make pkg-config
  qt6-base-dev libmupdf-dev
  libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev libjpeg-dev zlib1g-dev
  libfreetype-dev libharfbuzz-dev
  libcups2-dev
  libbenchmark-dev
  fonts-dejavu-core fonts-dejavu-extra
)
test_packages=(
  xvfb xdotool x11-utils imagemagick libx11-dev
  poppler-utils qpdf mupdf-tools openssl fonts-urw-base35
  poppler-data cups printer-driver-cups-pdf
  libasan8 libubsan1 clang libclang-rt-14-dev
  desktop-file-utils appstream dpkg-dev file man-db lintian
)

wanted=("${build_packages[@]}")
if [[ "${1:-build}" == test ]]; then
  wanted+=("${test_packages[@]}")
fi

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
