#!/usr/bin/env bash
# Builds the packages into dist/ from a release build, installing what is missing first (with
# apt-get, as root or with sudo), and checks each one:
#   dist/movra_<version>_amd64.deb   the Debian package (Debian 12), from the `package` presets
#   dist/movra-<version>-setup.exe   the Windows installer (NSIS), from a `win` cross build
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The Debian package: CPack's DEB generator over the release build's installation rules
# (cmake/Packaging.cmake); its Depends come from dpkg-shlibdeps. It must pass lintian without
# errors or warnings, and its desktop entry and AppStream metadata their validators.
linux_package() {
  scripts/install-deps.sh --package
  cmake --preset package
  cmake --build --preset package -j "$jobs"
  rm -f build/package/movra_*.deb
  cpack --preset package
  local debs=(build/package/movra_*_amd64.deb)
  if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
    echo "package.sh: CPack made no single .deb in build/package" >&2
    exit 1
  fi
  local deb=${debs[0]} tree=build/package/deb-contents
  rm -rf "$tree"
  dpkg-deb -x "$deb" "$tree"
  local said
  said=$(desktop-file-validate "$tree"/usr/share/applications/com.orvane.movra.desktop 2>&1) || true
  if [[ -n $said ]]; then
    echo "package.sh: desktop-file-validate: $said" >&2
    exit 1
  fi
  appstreamcli validate --no-net --pedantic "$tree"/usr/share/metainfo/com.orvane.movra.metainfo.xml
  lintian --fail-on error,warning "$deb"
  cp "$deb" dist/
  echo "package.sh: dist/$(basename "$deb")"
}

# The Windows installer: the program cross-built with the `win` preset in a build folder of its
# own (without the tests), then made into an installer by makensis (packaging/windows/).
windows_installer() {
  scripts/install-deps.sh --package
  local build=build/package-win version
  cmake --preset win -B "$build" -DMOVRA_TESTS=OFF
  cmake --build "$build" --target movra -j "$jobs"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  packaging/windows/build-installer.sh "$build/native/movra.exe" "$version" \
    "dist/movra-$version-setup.exe"
  echo "package.sh: dist/movra-$version-setup.exe"
}

mkdir -p dist
linux_package
windows_installer
