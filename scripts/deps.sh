#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing.
set -euo pipefail
packages=(cmake ninja-build g++ lld pkg-config libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libcurl4-openssl-dev zlib1g-dev libbrotli-dev libzstd-dev libssl-dev libxml2-dev libicu-dev libcairo2-dev libpng-dev libjpeg-dev
  libwebkit2gtk-4.1-dev libjavascriptcoregtk-4.1-dev libcpp-httplib-dev xvfb xauth openssl
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libc-bin locales gzip)  # the tests' locales: localedef, the locale sources, their compressed character maps
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
