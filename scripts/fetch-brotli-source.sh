#!/usr/bin/env bash
# Debian has no mingw-w64 build of brotli: the Windows cross build compiles the decoder from
# Debian's own source package. The source entries come from this machine's own apt configuration
# (its binary entries, with the type changed to deb-src and their keys kept), so apt verifies the
# package against the archive's signed index as it does every binary package.
# Usage: fetch-brotli-source.sh DEST_DIR   -> DEST_DIR/brotli/c/... (a link to brotli-<version>)
set -euo pipefail
dest=$(realpath -m "$1")
[[ -f "$dest/.done" ]] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/sources.list.d" "$dest"

eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
# deb822 files: every enabled stanza that lists binary packages, as a source stanza.
for f in "$parts"*.sources; do
  [[ -f "$f" ]] || continue
  awk '
    function flush() {
      if (stanza != "" && binary && !disabled) printf "%sTypes: deb-src\n\n", stanza
      stanza = ""; binary = 0; disabled = 0
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { if ($0 ~ /[: ]deb( |$)/) binary = 1; next }
    /^Enabled:/ { if (tolower($2) == "no") disabled = 1 }
    { stanza = stanza $0 "\n" }
    END { flush() }
  ' "$f" >"$work/sources.list.d/$(basename "$f")"
done
# One-line files: "deb [options] uri suite components" becomes "deb-src ...".
for f in "$list" "$parts"*.list; do
  [[ -f "$f" ]] || continue
  sed -n 's/^[ \t]*deb\([ \t]\)/deb-src\1/p' "$f" >"$work/sources.list.d/$(basename "$f")"
done

apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/sources.list.d"
          -o Dir::State::Lists="$work/lists" -o APT::Sandbox::User=root)
# A third-party archive without source indexes fails its part of the update; the download below
# says so if brotli's own archive is among the failures.
apt-get "${apt_opts[@]}" update -q >"$work/update.log" 2>&1 || true
# The source of the brotli that the native build links, where it is installed.
package=brotli
if version=$(dpkg-query -W -f='${source:Version}' libbrotli-dev 2>/dev/null) && [[ -n $version ]]; then
  package=brotli=$version
fi
if ! (cd "$work" && apt-get "${apt_opts[@]}" source --download-only "$package" >/dev/null); then
  cat "$work/update.log" >&2
  echo "fetch-brotli-source.sh: no verified brotli source package from the configured archives" >&2
  exit 1
fi
tar -xzf "$work"/brotli_*.orig.tar.gz -C "$dest"
ln -sfn "$(cd "$dest" && ls -d brotli-*/ | head -n 1)" "$dest/brotli"
touch "$dest/.done"
