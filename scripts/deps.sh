#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Works on a fresh Debian 12 machine as root (or through sudo when present).
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  cmake ninja-build g++ clang pkg-config python3 libclang-rt-14-dev
  xdotool
  # network namespaces of the fixed-port tests (tests/common/netns_run.sh)
  iproute2 util-linux
  libgtest-dev libgmock-dev libbenchmark-dev
  # core services: TLS, compression
  libssl-dev openssl zlib1g-dev
  # browser layer (WebKitGTK, GTK 3) and windowed tests
  libwebkit2gtk-4.1-dev libgtk-3-dev xvfb xauth dbus dbus-x11 at-spi2-core
  # local database
  libsqlcipher-dev sqlcipher
  # IPKTS message model
  libutfcpp-dev
  # voice-engine layer
  portaudio19-dev libsrtp2-dev libspeexdsp-dev libbcg729-dev libsndfile1-dev
  libpulse-dev pulseaudio libasound2-plugins alsa-utils libasound2-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # voice-engine adapter: SRTP interop with GStreamer (srtpenc, srtpdec)
  gstreamer1.0-plugins-bad
  # G.729 interop with GStreamer (avdec_g729); baresip only as the real-device benchmark's baseline
  gstreamer1.0-libav baresip
  # desktop monitors (logind, NetworkManager, screen saver over D-Bus; X idle time) and their tests
  libxss-dev libx11-dev pulseaudio-utils python3-dbusmock libjson-glib-dev
  # SIP layer (sofia-sip) and its real peers in tests
  libsofia-sip-ua-dev kamailio sip-tester
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
