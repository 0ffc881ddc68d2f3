#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the fixtures need. Idempotent.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    g++ clang-14 lld-14 llvm-14 llvm-14-dev llvm-14-tools libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    zlib1g-dev libzip-dev libcurl4-openssl-dev libssl-dev openssl ca-certificates
    libplist-dev uuid-dev libicu-dev nlohmann-json3-dev libcpp-httplib-dev
    zip unzip curl time
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
