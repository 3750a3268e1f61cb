#!/bin/bash
# Installs what is missing of what the build and the tests need (Debian 12).
#   bash scripts/deps.sh               the build, the suites and running
#   bash scripts/deps.sh --sanitizers  also the clang tree of the sanitizers and the fuzz targets
set -e
# One package a line, so that additions do not collide.
PACKAGES="
  cmake
  g++
  make
  pkg-config
  qtbase5-dev
  qtbase5-dev-tools
  qtdeclarative5-dev
  qtwebengine5-dev
  libqt5webchannel5-dev
  libqt5x11extras5-dev
  libqt5svg5-dev
  libpugixml-dev
  liblzma-dev
  libbenchmark-dev
  libssl-dev
  libx11-dev
  libxcb1-dev
  libxi-dev
  libxtst6
  xvfb
  xauth
  x11-utils
  fonts-dejavu-core
  fonts-noto-cjk
"
SANITIZER_PACKAGES="
  clang
  libfuzzer-14-dev
  llvm-14
  lld
"
if [ "$1" = "--sanitizers" ]; then
    PACKAGES="$PACKAGES $SANITIZER_PACKAGES"
fi
missing=""
for p in $PACKAGES; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
