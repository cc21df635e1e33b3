#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libpulse-dev libpocketsphinx-dev pocketsphinx-en-us pocketsphinx-testdata pocketsphinx pulseaudio pulseaudio-utils libx11-dev libxi-dev libxtst-dev xvfb xserver-xephyr x11-xserver-utils x11-xkb-utils openbox xdotool dbus-x11 xclip xterm rxvt-unicode xfce4-terminal libxext-dev libxres-dev libwayland-dev libxkbcommon-dev sway xwayland wl-clipboard pipewire pipewire-pulse wireplumber libpango1.0-dev grim espeak-ng libxft-dev libdbus-1-dev dbus-daemon python3-gi gir1.2-gtk-3.0 dpkg-dev nlohmann-json3-dev libopenblas-dev libkissfft-dev libcurl4-openssl-dev libssl-dev python3-venv python3-pip googletest libgtest-dev libbenchmark-dev chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
