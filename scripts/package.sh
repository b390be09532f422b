#!/usr/bin/env bash
# Builds the Debian package of Vorlen: installs what the build needs, builds what the package
# installs with the preset "package" (the default build folder, prefix /usr) and lets CPack make
# build/vorlen_<version>_<architecture>.deb (or in $VORLEN_BUILD_DIR). Runs as any user; apt-get
# goes through sudo when packages are missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD_DIR=${VORLEN_BUILD_DIR:-build}

scripts/install-deps.sh --package
# The prefix decides where the autostart entry goes (/etc with /usr), so the preset sets it. Only
# what the package installs is built: the preset keeps CPack from building every target (the
# tests too) first, so a target that comes to be installed joins this list.
scripts/build.sh package vorlen vorlen-send vorlen-check-server vorlen_manual_pages vorlen_changelog

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
package=$BUILD_DIR/vorlen_${version}_$(dpkg --print-architecture).deb
rm -f "$package"
if [ -n "${VORLEN_BUILD_DIR:-}" ]; then
    make_package() { (cd "$BUILD_DIR" && cpack -G DEB); }
else
    make_package() { cpack --preset package; }
fi
make_package >"$BUILD_DIR/cpack.log" 2>&1 || {
    cat "$BUILD_DIR/cpack.log" >&2
    exit 1
}
[ -f "$package" ] || { echo "package: CPack made no $package" >&2; exit 1; }
echo "package: $package"
