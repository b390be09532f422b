#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine as an administrator would, checks the
# installed desktop entries, AppStream metadata and the package itself with their validators, sets
# up the event log with the installed vorlen-setup-database, and runs the end-to-end tests
# against the installed /usr/bin/vorlen and /usr/bin/vorlen-send on a private test rig.
#
# Runs as root (it re-runs itself through sudo). When the package was not installed before, it is
# purged again at the end; VORLEN_KEEP_PACKAGE=1 keeps it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=VORLEN_BUILD_DIR,VORLEN_BUILD_JOBS,VORLEN_KEEP_PACKAGE bash "$0" "$@"
fi

BUILD_DIR=${VORLEN_BUILD_DIR:-build}
log() { echo "test-package: $*"; }

scripts/package.sh
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
package=$PWD/$BUILD_DIR/vorlen_${version}_$(dpkg --print-architecture).deb

failed=()
check() { # description, command...
    local what=$1
    shift
    log "$what: $*"
    if "$@"; then
        log "$what: passed"
    else
        log "$what: FAILED"
        failed+=("$what")
    fi
}

# --- the package as a file -----------------------------------------------------------------------
dpkg-deb --info "$package" | sed -n '/Package:/,$p'
# Errors fail the check; warnings are shown.
check lintian lintian --fail-on error --display-level '>=warning' "$package"
# The alarm sound's libraries come from dpkg-shlibdeps; Qt Multimedia is no longer among them.
check "sound libraries" sh -c 'depends=$(dpkg-deb -f "$1" Depends)
    echo "$depends" | grep -q "libpulse0" && echo "$depends" | grep -q "libasound2" &&
        ! echo "$depends" | grep -q "multimedia"' sh "$package"

# --- installed, as an administrator installs it --------------------------------------------------
was_installed=$(dpkg-query -W -f='${Status}' vorlen 2>/dev/null || true)
cleanup() {
    if [ "$was_installed" != "install ok installed" ] && [ "${VORLEN_KEEP_PACKAGE:-0}" != 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q vorlen >/dev/null || true
        log "package purged again (VORLEN_KEEP_PACKAGE=1 keeps it)"
    fi
}
trap cleanup EXIT
# --reinstall: a package of the same version may be installed already, from an older build.
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "$package"
dpkg-query -W -f='${Package} ${Version} ${Status}\n' vorlen

check "desktop entries" desktop-file-validate /usr/share/applications/vorlen.desktop \
    /etc/xdg/autostart/vorlen.desktop
check "AppStream metadata" appstreamcli validate --no-net --explain \
    /usr/share/metainfo/io.github.vorlen.Vorlen.metainfo.xml
check "manual pages" sh -c 'for page in vorlen vorlen-send vorlen-setup-database; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$(man -w "$page")" 2>&1 >/dev/null |
        { ! grep .; } || exit 1; done'
check "icons" sh -c 'for size in 16 22 24 32 48 64 128 256; do
    identify -format "%wx%h\n" /usr/share/icons/hicolor/${size}x${size}/apps/vorlen.png |
        grep -qx "${size}x${size}" || exit 1; done
    test -s /usr/share/icons/hicolor/scalable/apps/vorlen.svg'
check "conffile" sh -c 'dpkg-query -W -f="\${Conffiles}\n" vorlen | grep -q /etc/xdg/autostart/vorlen.desktop'

# The administrator's tool, as installed, with its helpers in /usr/libexec/vorlen and
# /usr/share/vorlen.
check "vorlen-setup-database" /usr/sbin/vorlen-setup-database
check "its server check beside the server helper" test -x /usr/libexec/vorlen/vorlen-check-server
check "table definition" cmp /usr/share/vorlen/historico.sql admin/historico.sql
check "central log definition" cmp /usr/share/vorlen/central-log.sql admin/central-log.sql
scripts/test-database-account.sh "$BUILD_DIR/test-db.conf"

# --- the end-to-end scenario against the installed programs --------------------------------------
# A rig of its own, so that it runs beside or after scripts/test.sh's. The programs log into the
# tests' own event log (the settings of test-db.conf), never into the operator's VORLEN.
VORLEN_RIG_DIR=$(mktemp -d /tmp/vorlen-package-rig.XXXXXX)
export VORLEN_RIG_DIR
RIG=$PWD/scripts/rig.sh
trap '"$RIG" stop || true; rm -rf "$VORLEN_RIG_DIR"; cleanup' EXIT
rig_env=$("$RIG" start) # a rig that does not come up ends the run here
eval "$rig_env"

export VORLEN_TEST_DB_CONF=$PWD/$BUILD_DIR/test-db.conf
export VORLEN_ARTIFACTS=$PWD/$BUILD_DIR/artifacts-package
export VORLEN_EXECUTABLE_UNDER_TEST=/usr/bin/vorlen VORLEN_SEND_UNDER_TEST=/usr/bin/vorlen-send
# The package's build left the tests out; the end-to-end tests join it now.
scripts/build.sh package e2e_tests >/dev/null
rm -rf "$VORLEN_ARTIFACTS"
mkdir -p "$VORLEN_ARTIFACTS"
check "end-to-end tests against /usr/bin/vorlen" \
    ctest --test-dir "$BUILD_DIR" -L e2e --output-on-failure --timeout 600

if [ ${#failed[@]} -ne 0 ]; then
    log "failed: ${failed[*]}"
    exit 1
fi
log "every check passed"
