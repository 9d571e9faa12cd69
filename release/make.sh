#!/usr/bin/env bash
# Makes every release artifact from this checkout into one folder:
#   discgraft_VERSION_amd64.deb   the Debian package (CPack)
#   discgraft-VERSION-win64.zip   discgraft.exe (MinGW-w64, static), README, manual, LICENSE, CHANGELOG, man page as text, CR LF
#   discgraft-VERSION-web.zip     the browser page's folder (Emscripten), ready for any static host
#   discgraft-VERSION.tar.gz      the source archive of HEAD (git archive)
# Usage: release/make.sh [folder]   (default release/out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/release/out}" && cd "${1:-$root/release/out}" && pwd)
version=$(sed -n 's/^project(discgraft VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)

echo "== discgraft $version into $out"
rm -f "$out"/discgraft[-_]"$version"*

echo "== the Debian package"
cmake -S "$root" -B "$work/native" -DCMAKE_BUILD_TYPE=Release -DDISCGRAFT_TESTS=OFF -DDISCGRAFT_PACKAGE=ON \
    -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$work/native" -j "$jobs" >/dev/null
(cd "$work/native" && cpack -B "$work/deb" >/dev/null)
cp "$work/deb/discgraft_${version}_amd64.deb" "$out/"

echo "== the Windows archive"
cmake -S "$root" -B "$work/win" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$work/win" -j "$jobs" >/dev/null
stage="$work/zip/discgraft-$version-win64"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/discgraft.exe" "$work/win/discgraft.exe"
cp "$root/README.md" "$root/docs/manual.md" "$root/LICENSE" "$root/CHANGELOG.md" "$stage/"
groff -man -Tascii -P-cbou "$root/man/discgraft.1" > "$stage/discgraft.txt"
# Windows' own editors want CR LF line ends in the text files.
for doc in README.md manual.md LICENSE CHANGELOG.md discgraft.txt; do
    sed -i 's/\r*$/\r/' "$stage/$doc"
done
(cd "$work/zip" && cmake -E tar cf "$out/discgraft-$version-win64.zip" --format=zip "discgraft-$version-win64")

echo "== the browser page"
NODE_PATH=${NODE_PATH:-/usr/share/nodejs} emcmake cmake -S "$root" -B "$work/web" -DCMAKE_BUILD_TYPE=Release >/dev/null
NODE_PATH=${NODE_PATH:-/usr/share/nodejs} cmake --build "$work/web" -j "$jobs" >/dev/null
mkdir -p "$work/webzip"
cp -r "$work/web/page" "$work/webzip/discgraft-$version-web"
(cd "$work/webzip" && cmake -E tar cf "$out/discgraft-$version-web.zip" --format=zip "discgraft-$version-web")

echo "== the source archive"
git -C "$root" archive --format=tar.gz --prefix="discgraft-$version/" -o "$out/discgraft-$version.tar.gz" HEAD

ls -l "$out"/discgraft[-_]"$version"*
