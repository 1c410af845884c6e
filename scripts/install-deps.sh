#!/usr/bin/env bash
# Installs the whole build and test stack on Debian 12, only what is missing.
set -euo pipefail

packages=(
  cmake g++ ninja-build ccache pkg-config lld clang-format
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
  qcoro-qt6-dev
  libicu-dev
  qt6-websockets-dev qt6-httpserver-dev
  qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls
  qt6-shadertools-dev
  qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  qml6-module-qtqml qml6-module-qtqml-models
  qml6-module-qt5compat-graphicaleffects qt6-5compat-dev qml6-module-qttest
  qtkeychain-qt6-dev
  qt6-multimedia-dev qml6-module-qtmultimedia
  qt6-svg-dev bootstrap-icons fonts-material-design-icons-iconfont
  qt6-image-formats-plugins
  fonts-noto-color-emoji
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-good gstreamer1.0-plugins-base gstreamer1.0-libav
  gstreamer1.0-nice gstreamer1.0-pulseaudio
  libgstreamer1.0-dev libgstreamer-plugins-bad1.0-dev libgstreamer-plugins-base1.0-dev
  libnice-dev libprotobuf-dev protobuf-compiler
  libpulse-dev strace pulseaudio
  xvfb x11-utils xdotool openbox gstreamer1.0-tools curl jq gnome-keyring dbus dbus-x11 libsecret-tools sqlite3
  at-spi2-core python3-gi gir1.2-atspi-2.0 python3-cryptography
  xdg-utils desktop-file-utils
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "All build dependencies are installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
