#!/usr/bin/env bash
# Installs what the tests need on Debian 12, builds everything and runs the whole suite: the page's
# tests (Vitest), then the native unit and end-to-end tests (CTest; the end-to-end tests start their own
# Xvfb displays and D-Bus buses; the module_boundaries test checks the include graph).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"

install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
install_page_packages "$root"

build="$root/build-test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELACAST_TESTS=ON -DVELACAST_BENCH=ON
cmake --build "$build"

(cd "$root/ui" && npx vitest run)
jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
dbus-run-session -- ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$jobs"
