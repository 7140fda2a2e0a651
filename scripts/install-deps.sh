#!/bin/sh
# Installs every Debian 12 package the build, the tests and the editor need.
# When all of them are installed already it does nothing, so a second run of
# the README's commands starts at once (and works without a network).
set -e
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
PACKAGES="cmake ninja-build g++ pkg-config fonts-dejavu-core qt6-base-dev libxlsxwriter-dev libminizip-dev
  libfreexl-dev libgcrypt20-dev zlib1g-dev libhunspell-dev hunspell-en-us hunspell-en-gb libx11-dev xdotool
  libcpp-httplib-dev libcurl4-openssl-dev libsqlite3-dev libexpat1-dev libmicrohttpd-dev libgtest-dev libbenchmark-dev libisal-dev libmimalloc-dev
  xvfb xauth poppler-utils python3-openpyxl tzdata locales"
# shellcheck disable=SC2086
installed=$(dpkg-query -W -f '${db:Status-Status}\n' $PACKAGES 2>/dev/null | grep -cx installed || true)
missing=$(( $(echo $PACKAGES | wc -w) - installed ))
if [ "$missing" -ne 0 ]; then
  $SUDO apt-get update
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $PACKAGES
fi
# A locale that writes a decimal comma, for the tests that need one.
if ! locale -a 2>/dev/null | grep -qx 'de_DE.utf8'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
