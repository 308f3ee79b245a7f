#!/usr/bin/env bash
# Installs everything the build, the tests and `make run` need. Safe to run again: it only installs
# what is missing, and runs apt-get update at most once per call.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev libcurl4-openssl-dev
  libsodium-dev libicu-dev icu-devtools libfmt-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev zlib1g-dev libbrotli-dev
  chromium fonts-wqy-microhei ccache minisign
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm wine wine64 xvfb autoconf automake libtool tcl dpkg-dev
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Another build may be installing at the same moment: wait for the dpkg lock instead of failing.
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# Front-end packages: reinstall only when the lock file changed since the last install.
if [ -f ui/package.json ]; then
  stamp=ui/node_modules/.vexlo-install-stamp
  want=$(sha256sum ui/package.json ui/package-lock.json 2>/dev/null | sha256sum | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    (cd ui && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi)
    echo "$want" > "$stamp"
  fi
fi
