# Debian 12 packages, sourced by setup-run.sh and test.sh.

# To build and run the program.
BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev libglib2.0-dev libsoup-3.0-dev libegl-dev
  libasound2-dev libbrotli-dev nlohmann-json3-dev libsodium-dev libicu-dev
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  adb nodejs glib-networking ca-certificates
)

# To run the test suite and the benchmarks.
TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool dbus dbus-bin
  python3 ffmpeg gstreamer1.0-plugins-base-apps imagemagick alsa-utils xclip minisign openssl
  at-spi2-core python3-pyatspi
  btrfs-progs openbox
)

# Installs what is missing, and nothing when everything is there already.
install_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  # Debian's nodejs comes without npm where NodeSource's build is not in use.
  command -v npm >/dev/null || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq npm
}

# The page's packages, exactly as the lock file has them.
install_page_packages() {
  (cd "$1/ui" && npm ci --no-audit --no-fund --loglevel=error)
}
