#!/usr/bin/env bash
# Installs every Debian package that building and testing Sayloom needs.
# Quiet and quick when everything is already there; runs apt-get update only
# when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  # libraries
  libfmt-dev nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libsodium-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libpng-dev
  libx11-dev libxext-dev libxtst-dev libxres-dev libpulse-dev libsecret-1-dev libatspi2.0-dev
  # the local backend's speech recognition (tools/local-backend)
  libpocketsphinx-dev pocketsphinx-en-us
  # desktop pieces the desktop tests start by themselves
  xvfb xauth xdotool xclip x11-utils pulseaudio pulseaudio-utils espeak-ng sox
  gnome-keyring at-spi2-core dbus dbus-daemon dbus-x11 ca-certificates openssl xdg-utils desktop-file-utils
  # the decoy login keyring that scripts/decoy-home.sh makes (secret-tool)
  libsecret-tools
  # a window manager for the desktop tests and tests/tools/screenshots.sh
  openbox libglib2.0-bin
  # signing update packages in the updater tests
  minisign
  # the tray item's menu on the bus; international host names
  libdbusmenu-glib-dev libidn2-dev
  # the desktop tests' compositor, terminals, browsers and keyboard layouts
  xcompmgr xterm xfce4-terminal rxvt-unicode stterm kitty firefox-esr chromium x11-xkb-utils
  # the desktop settings that keep the accessibility switch (a private dconf in the tests)
  dconf-service dconf-gsettings-backend gsettings-desktop-schemas
)

# One query for all of them: the run command calls this on every start.
declare -A installed=()
while read -r pkg status; do
  if [[ "$status" == "install ok installed" ]]; then installed[$pkg]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for pkg in "${PACKAGES[@]}"; do
  [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
