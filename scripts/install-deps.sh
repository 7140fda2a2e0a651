#!/bin/sh
# Installs every Debian 12 package the build, the tests and the editor need.
set -e
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
  cmake ninja-build g++ pkg-config fonts-dejavu-core qt6-base-dev libxlsxwriter-dev libquazip1-qt6-dev \
  libfreexl-dev libgcrypt20-dev zlib1g-dev libhunspell-dev hunspell-en-us hunspell-en-gb libx11-dev xdotool \
  libcpp-httplib-dev libcurl4-openssl-dev libsqlite3-dev libexpat1-dev libmicrohttpd-dev libgtest-dev libbenchmark-dev libisal-dev libmimalloc-dev \
  xvfb xauth poppler-utils python3-openpyxl tzdata locales
# A locale that writes a decimal comma, for the tests that need one.
$SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
