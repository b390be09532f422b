#!/usr/bin/env bash
# Installs the Debian 12 packages that Vorlen needs, only those that are missing. Runs apt-get
# through sudo when not root.
#
#   scripts/install-deps.sh              building and running (scripts/run.sh)
#   scripts/install-deps.sh --package    and making the Debian package (scripts/package.sh)
#   scripts/install-deps.sh --tests      and everything the tests use (scripts/test.sh)
#   scripts/install-deps.sh --list ...   prints the packages of those lists instead
set -euo pipefail

BUILD_AND_RUN=(
    # build
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools firebird-dev libpulse-dev libasound2-dev
    # AES for the encrypted messages of DC-09 alarm panels, through OpenSSL's EVP
    libssl-dev
    # run
    qt6-qpa-plugins fonts-dejavu-core
    firebird3.0-server firebird3.0-utils
    # what scripts/run.sh starts where there is no display: the virtual desktop of scripts/rig.sh
    # (Xvfb, its window manager, a notification area, a sound server with a null sink, and the X
    # utilities it waits with), a session bus of vorlen's own (dbus-run-session), the screenshot
    # it suggests (ImageMagick's import), and what scripts/send-test-alarm.sh sends from (a
    # network namespace)
    xvfb openbox trayer pulseaudio pulseaudio-utils x11-utils dbus imagemagick procps iproute2
)

PACKAGE=(
    # the Debian package: dpkg-shlibdeps finds its dependencies
    dpkg-dev
)

TESTS=(
    # the tests and the checks of the tree
    libgtest-dev googletest clang-format clang libclang-rt-14-dev git
    # the test rig beyond the virtual desktop: windows driven and looked at, sounds recorded
    xdotool wmctrl x11-xserver-utils sox
    # what reads the history's exports back: the CSV reader, the PDF renderer, a spreadsheet
    python3 poppler-utils libreoffice-calc-nogui
    # other desktops: the Xfce panel's status tray, a Wayland compositor with XWayland. Not
    # dbus-x11: with it every program without a session bus (the tests on the rig) starts one of
    # its own through dbus-launch that outlives the test.
    xfce4-panel weston xwayland
    # the checks of what the Debian package installs
    desktop-file-utils appstream lintian man-db
    # the independent DC-09 transmitter and receiver library of ../shared/peers that the DC-09
    # tests and benchmarks run (Debian's python3)
    python3-cryptography python3-tz python3-pycryptodome
)

packages=("${BUILD_AND_RUN[@]}")
list=no
for argument in "$@"; do
    case $argument in
    --package) packages+=("${PACKAGE[@]}") ;;
    --tests) packages+=("${PACKAGE[@]}" "${TESTS[@]}") ;;
    --list) list=yes ;;
    *)
        echo "usage: $0 [--package | --tests] [--list]" >&2
        exit 2
        ;;
    esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')

if [ "$list" = yes ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

sudo_if_needed() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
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
