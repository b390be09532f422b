#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Vorlen need, only those that
# are missing. Runs apt-get through sudo when not root.
set -euo pipefail

PACKAGES=(
    # build
    cmake g++ make pkg-config git
    qt6-base-dev qt6-base-dev-tools firebird-dev libpulse-dev libasound2-dev
    libgtest-dev googletest clang-format clang libclang-rt-14-dev
    # run
    qt6-qpa-plugins fonts-dejavu-core
    firebird3.0-server firebird3.0-utils
    # the test rig: display, window manager, tray host, sound server, panic button hosts
    xvfb openbox trayer pulseaudio pulseaudio-utils xdotool wmctrl x11-utils x11-xserver-utils
    imagemagick iproute2 procps sox
    # what reads the history's exports back: the CSV reader, the PDF renderer, a spreadsheet
    python3 poppler-utils libreoffice-calc-nogui
    # other desktops: a session bus, the Xfce panel's status tray, a Wayland compositor with
    # XWayland. Not dbus-x11: with it every program without a session bus (the tests on the
    # rig) starts one of its own through dbus-launch that outlives the test.
    dbus xfce4-panel weston xwayland
    # the Debian package (dpkg-shlibdeps finds its dependencies) and the checks of what it installs
    dpkg-dev desktop-file-utils appstream lintian man-db
)

sudo_if_needed() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: every package is there"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_if_needed apt-get update -q
# Without a terminal the Firebird server package chooses a random SYSDBA password itself.
sudo_if_needed env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
