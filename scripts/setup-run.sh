#!/usr/bin/env bash
# Installs everything the program needs on Debian 12, builds it and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"

install_packages "${BUILD_PACKAGES[@]}"
install_page_packages "$root"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELACAST_TESTS=OFF -DVELACAST_BENCH=OFF
cmake --build "$root/build" --target velacast
exec "$root/build/src/velacast"
