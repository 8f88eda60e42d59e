#!/usr/bin/env bash
# Debian has no mingw-w64 build of brotli: the Windows cross build compiles the decoder from
# Debian's own source package (verified by apt against the archive's signed index).
# Usage: fetch-brotli-source.sh DEST_DIR   -> DEST_DIR/brotli/c/... (a link to brotli-<version>)
set -euo pipefail
dest=$(realpath -m "$1")
[[ -f "$dest/.done" ]] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$dest"
. /etc/os-release
cat > "$work/src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${VERSION_CODENAME:-bookworm}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
apt_opts=(-o Dir::Etc::SourceList="$work/src.sources" -o Dir::Etc::SourceParts=/dev/null
          -o Dir::State::Lists="$work/lists" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update -q >/dev/null
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only brotli >/dev/null)
tar -xzf "$work"/brotli_*.orig.tar.gz -C "$dest"
ln -sfn "$(cd "$dest" && ls -d brotli-*/ | head -n 1)" "$dest/brotli"
touch "$dest/.done"
