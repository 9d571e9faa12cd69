#!/usr/bin/env bash
# Checks the artifacts release/make.sh made: the package's fields, files and
# lintian; the installed binary; the Windows archive's .exe under Wine against
# the native patch; the source archive built and tested on its own; the
# browser page's folder served and run in Chromium, offline and under its
# policy, its patch against the installed binary's.
# Usage: release/check.sh [folder]   (default release/out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "${1:-$root/release/out}" && pwd)
version=$(sed -n 's/^project(discgraft VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb="$out/discgraft_${version}_amd64.deb"
zip="$out/discgraft-$version-win64.zip"
src="$out/discgraft-$version.tar.gz"
web="$out/discgraft-$version-web.zip"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "release check failed: $*" >&2; exit 1; }
banner=$'\ndiscgraft v.'"$version"$'\n'

echo "== the package's fields"
for field in Package Version Architecture Maintainer Description Section Depends; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "Section is not utils"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends lacks libc6"
# The description names what the tool does: patches from the image, apply,
# check, undo.
description=$(dpkg-deb -f "$deb" Description)
for word in "patches from" apply check undo; do
    grep -qi "$word" <<<"$description" || fail "the description doesn't say \"$word\""
done

echo "== the package's files"
expected="./usr/bin/discgraft
./usr/share/doc/discgraft/README.md
./usr/share/doc/discgraft/changelog.Debian.gz
./usr/share/doc/discgraft/changelog.gz
./usr/share/doc/discgraft/copyright
./usr/share/doc/discgraft/manual.md
./usr/share/man/man1/discgraft.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected" ] || fail "files differ: $files"
lintian --fail-on error,warning "$deb" 2>/dev/null || fail "lintian reports errors or warnings"

echo "== the installed binary"
dpkg -x "$deb" "$work/root"
tool="$work/root/usr/bin/discgraft"
set +e
usage=$("$tool" </dev/null)
status=$?
set -e
[ $status -eq 1 ] && [[ "$usage" == "$banner"*"Syntax: discgraft filename patch.ppf"* ]] || fail "usage"
gzip -t "$work/root/usr/share/man/man1/discgraft.1.gz" || fail "man page"
mkdir "$work/native"
head -c 5000 /dev/urandom > "$work/native/src.bin"
(cd "$work/native" && printf 'Release\n7F0\n' | setsid -w "$tool" src.bin out.ppf >/dev/null) || fail "scripted run"

echo "== the Windows archive under Wine"
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
exe="$work/zip/discgraft-$version-win64/discgraft.exe"
for doc in README.md manual.md LICENSE CHANGELOG.md discgraft.txt; do
    [ -s "$work/zip/discgraft-$version-win64/$doc" ] || fail "$doc missing from the zip"
    ! grep -qv $'\r$' "$work/zip/discgraft-$version-win64/$doc" || fail "$doc has lines without CR LF in the zip"
done
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll msvcrt.dll " ] || fail "the .exe imports $imports"
mkdir "$work/wine"
cp "$work/native/src.bin" "$work/wine/"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
wine=/usr/lib/wine/wine64
"$wine" wineboot --init >/dev/null 2>&1 || true
(cd "$work/wine" && printf 'Release\n7F0\n' | setsid -w "$wine" "$exe" src.bin out.ppf >/dev/null 2>&1) || fail "the .exe's run"
cmp "$work/native/out.ppf" "$work/wine/out.ppf" || fail "the .exe's patch differs from the native one"

echo "== the source archive, built and tested"
tar -xzf "$src" -C "$work"
(cd "$work/discgraft-$version" && cmake -S . -B build >/dev/null && cmake --build build -j "$(nproc)" >/dev/null &&
    ctest --test-dir build -j "$(nproc)" --output-on-failure --no-tests=error >/dev/null) || fail "the source archive's tests"

echo "== the browser page, served and run in Chromium"
mkdir "$work/web"
(cd "$work/web" && cmake -E tar xf "$web")
page="$work/web/discgraft-$version-web"
for file in index.html main.js make_worker.js check_worker.js style.css manifest.webmanifest sw.js discgraft.js discgraft.wasm; do
    [ -s "$page/$file" ] || fail "$file missing from the page's zip"
done
# The source archive's own browser tests of the page as users keep it, with
# its raw image maker, against the zip's folder and the package's binary.
(cd "$work/discgraft-$version/tests/web" && npm ci --no-audit --no-fund >/dev/null &&
    DISCGRAFT_PAGE="$page" DISCGRAFT_BIN="$tool" DISCGRAFT_RAW_IMAGE="$work/discgraft-$version/build/tests/raw_image" \
    NODE_PATH=${NODE_PATH:-/usr/share/nodejs} node --test offline.test.mjs >"$work/web.log" 2>&1) ||
    { cat "$work/web.log" >&2; fail "the page's run in Chromium"; }

echo "release artifacts checked"
