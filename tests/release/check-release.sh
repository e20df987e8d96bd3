#!/usr/bin/env bash
# check-release.sh VERSION DIST
# The release as a shop, an auditor and an integrator take it: scripts/
# package.sh --no-build packages DIST's installed presets (linux, web, win32,
# win64) into a scratch folder, and then
#   - every package holds the licence (MIT, the project's copyright line) and
#     THIRD-PARTY-NOTICES as the build wrote it for its kind;
#   - the packages that point to docs/serve-api.md (pdt serve --help, the user
#     guide) hold it; the Windows README.txt has CRLF line ends;
#   - the .deb: lintian prints nothing but overrides, each with its reason in
#     installer/debian/lintian-overrides; the man page has a section for every
#     command pdt --help lists; the description names XLSX and the bridge;
#     the pty adapter is where the integrator guide's recipe takes it;
#   - the integrator guide's recipe for testing a host without a terminal,
#     run as written (its first sh block) with the .deb and the Windows zip
#     unpacked, in a scratch Wine prefix: the sample host prints the
#     simulated terminal's 20 records.
# Exit code 77 when DIST lacks a preset or a tool is missing.
set -uo pipefail
version=$1 dist=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
for file in linux/pdt linux/THIRD-PARTY-NOTICES web/package.json win32/PDT.dll win64/PDT.dll \
            win32/pdt.exe win64/pdt.exe; do
    [ -f "$dist/$file" ] || { echo "skipped: $dist/$file missing (build and install linux, wasm, win64 and win32)"; exit 77; }
done
for tool in wixl msiextract lintian dpkg-deb help2man unzip; do
    command -v $tool >/dev/null || { echo "skipped: no $tool (scripts/setup.sh)"; exit 77; }
done

scratch=$(mktemp -d)
recipe=
cleanup() {
    # The recipe's process group: its simulator too, if it ended early.
    [ -n "$recipe" ] && kill -- "-$recipe" 2>/dev/null
    if [ -d "$scratch/prefix" ]; then
        WINEPREFIX=$scratch/prefix /usr/lib/wine/wineserver64 -k 2>/dev/null
        WINEPREFIX=$scratch/prefix /usr/lib/wine/wineserver64 -w 2>/dev/null
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
ok() { echo "ok: $*"; }

mkdir -p "$scratch/dist"
for preset in linux web win32 win64; do ln -s "$(cd "$dist/$preset" && pwd)" "$scratch/dist/$preset"; done
PDT_DIST=$scratch/dist bash "$root/scripts/package.sh" --no-build >"$scratch/package.log" 2>&1 ||
    { cat "$scratch/package.log"; echo "FAIL: scripts/package.sh --no-build"; exit 1; }
release=$scratch/dist/release
windows=zebex-pdt-$version-windows
for file in "$windows.zip" "$windows-debug.zip" "zebex-pdt-$version-x64.msi" "zebex-pdt-$version-x86.msi" \
            "pdt_${version}_amd64.deb" "zebex-pdt-serial-$version.tgz" "zebex-pdt-$version-web.zip"; do
    [ -f "$release/$file" ] || fail "no $file in the release"
    grep -q " $file\$" "$release/SHA256SUMS" || fail "SHA256SUMS does not name $file"
done
[ $status = 0 ] || exit 1

# The licence: MIT with the project's copyright line, the one the files show.
years=$(sed -n 's/^set(PDT_COPYRIGHT_YEARS \(.*\))/\1/p' "$root/cmake/PdtVersion.cmake")
line=$(sed -n 's/.*PDT_COPYRIGHT "\(.*\)"/\1/p' "$root/cmake/pdt_version.h.in" | sed "s/@PDT_COPYRIGHT_YEARS@/$years/")
grep -qx "$line" "$root/LICENSE" && head -1 "$root/LICENSE" | grep -qx 'MIT License' &&
    ok "LICENSE: MIT, $line" || fail "LICENSE is not MIT with '$line'"
# same_text FILE EXPECTED WHAT: equal but for CR before LF.
same_text() { cmp -s <(tr -d '\r' <"$1") <(tr -d '\r' <"$2") && ok "$3" || fail "$3: differs from $2"; }
# crlf_only FILE WHAT: every line ends with CR LF.
crlf_only() {
    [ -s "$1" ] && ! grep -qv $'\r$' "$1" && ok "$2 has CRLF line ends" || fail "$2: a line without CR LF"
}

echo "== the Windows zips"
mkdir -p "$scratch/zip" "$scratch/debug-zip"
unzip -q "$release/$windows.zip" -d "$scratch/zip"
unzip -q "$release/$windows-debug.zip" -d "$scratch/debug-zip"
for folder in "$scratch/zip/$windows" "$scratch/debug-zip/$windows-debug"; do
    same_text "$folder/LICENSE.txt" "$root/LICENSE" "$(basename "$folder")/LICENSE.txt"
    same_text "$folder/THIRD-PARTY-NOTICES.txt" "$dist/win64/THIRD-PARTY-NOTICES" \
        "$(basename "$folder")/THIRD-PARTY-NOTICES.txt"
    crlf_only "$folder/LICENSE.txt" "$(basename "$folder")/LICENSE.txt"
done
crlf_only "$scratch/zip/$windows/README.txt" README.txt
same_text "$scratch/zip/$windows/docs/serve-api.md" "$root/docs/serve-api.md" "the zip's docs/serve-api.md"
for file in win32/pdt.exe win64/pdt.exe win32/PDT.dll win64/PDT.dll win64/pdthost.exe docs/user-guide.md; do
    [ -f "$scratch/zip/$windows/$file" ] || fail "the zip has no $file"
done

echo "== the MSIs"
for arch in x64 x86; do
    msi=$release/zebex-pdt-$version-$arch.msi
    files=$(msiinfo export "$msi" File | tr -d '\r' | cut -f3 | sed 's/.*|//')
    for name in LICENSE.txt THIRD-PARTY-NOTICES.txt serve-api.md; do
        grep -qx "$name" <<<"$files" && ok "$arch.msi installs $name" || fail "$arch.msi has no $name"
    done
    msiextract -C "$scratch/msi-$arch" "$msi" >/dev/null
    installed=$(find "$scratch/msi-$arch" -name 'Zebex PDT' -type d | head -1)
    same_text "$installed/LICENSE.txt" "$root/LICENSE" "$arch.msi: its LICENSE.txt"
    same_text "$installed/THIRD-PARTY-NOTICES.txt" "$dist/win64/THIRD-PARTY-NOTICES" \
        "$arch.msi: its THIRD-PARTY-NOTICES.txt"
    msiinfo suminfo "$msi" | grep -q '^Comments: MIT licence' && ok "$arch.msi names its licence" ||
        fail "$arch.msi's summary names no licence"
done

echo "== the Debian package"
deb=$release/pdt_${version}_amd64.deb
dpkg-deb -x "$deb" "$scratch/deb"
doc=$scratch/deb/usr/share/doc/pdt
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" &&
    grep -q "^Copyright: ${line#Copyright (C) }$" "$doc/copyright" && grep -qx 'License: Expat' "$doc/copyright" &&
    ok "copyright: machine-readable, Expat, the project's line" || fail "copyright: $(head -20 "$doc/copyright")"
same_text <(zcat "$doc/THIRD-PARTY-NOTICES.gz") "$dist/linux/THIRD-PARTY-NOTICES" "the .deb's THIRD-PARTY-NOTICES.gz"
same_text <(zcat "$doc/serve-api.md.gz") "$root/docs/serve-api.md" "the .deb's serve-api.md.gz"
[ -f "$scratch/deb/usr/lib/pdt/libpdtptyadapter64.so" ] && ok "the pty adapter in /usr/lib/pdt" ||
    fail "no usr/lib/pdt/libpdtptyadapter64.so"
description=$(dpkg-deb -f "$deb" Description)
grep -q XLSX <<<"$description" && grep -q 'web bridge' <<<"$description" &&
    ok "the description names XLSX and the web bridge" || fail "description: $description"
manual=$(man -l -P cat "$scratch/deb/usr/share/man/man1/pdt.1.gz" 2>/dev/null)
commands=$("$scratch/deb/usr/bin/pdt" --help | sed -n 's/^  \([a-z][a-z]*\)  .*/\1/p')
for command in $commands; do
    grep -q "^${command^^} COMMAND" <<<"$manual" || fail "man pdt has no section for $command"
done
ok "man pdt: a section for each of $(echo $commands)"
# lintian (info tags too) prints nothing: every tag left is overridden, and
# each override in installer/debian/lintian-overrides has a comment saying why.
lintian --allow-root --fail-on error,warning,info -I --tag-display-limit 0 "$deb" \
    >"$scratch/lintian.out" 2>"$scratch/lintian.err"
rc=$?
if [ $rc != 0 ] || [ -s "$scratch/lintian.out" ]; then
    fail "lintian (exit code $rc):"; cat "$scratch/lintian.out" "$scratch/lintian.err"
else
    ok "lintian: nothing but the $(grep -c '^pdt: ' "$root/installer/debian/lintian-overrides") overrides"
fi
awk '/^#/ { reason = 1; next } /^[a-z]/ { if (!reason) print; reason = 0 }' \
    "$root/installer/debian/lintian-overrides" >"$scratch/unexplained"
[ -s "$scratch/unexplained" ] && fail "overrides without a reason: $(cat "$scratch/unexplained")"

echo "== the web packages"
mkdir -p "$scratch/npm" "$scratch/web"
tar xzf "$release/zebex-pdt-serial-$version.tgz" -C "$scratch/npm"
unzip -q "$release/zebex-pdt-$version-web.zip" -d "$scratch/web"
for folder in "$scratch/npm/package" "$scratch/web/zebex-pdt-$version-web"; do
    same_text "$folder/LICENSE" "$root/LICENSE" "$(basename "$folder")/LICENSE"
    same_text "$folder/THIRD-PARTY-NOTICES" "$dist/web/THIRD-PARTY-NOTICES" "$(basename "$folder")/THIRD-PARTY-NOTICES"
done
grep -q '"license": "MIT"' "$scratch/npm/package/package.json" && ok "package.json: MIT" ||
    fail "package.json names no MIT licence"

echo "== the integrator guide's recipe: a host without a terminal"
if [ ! -x /usr/lib/wine/wine64 ] || ! command -v xvfb-run >/dev/null; then
    echo "not run: no 64-bit Wine or xvfb-run"
    exit $status
fi
# Its first sh block after the heading, with the package's files where the
# unpacked .deb has them and the pseudo-terminal's link in the scratch folder.
sed -n '/^## Testing a host without a terminal/,/^## /p' "$root/docs/integrator-guide.md" |
    sed -n '/^```sh$/,/^```$/p' | sed '1d;$d' |
    sed -e "s|/usr/lib/pdt/|$scratch/deb/usr/lib/pdt/|g" -e "s|/tmp/z2030|$scratch/z2030|g" >"$scratch/recipe.sh"
grep -q 'pdt simulate' "$scratch/recipe.sh" || { fail "no recipe in the integrator guide"; exit 1; }
mkdir -p "$scratch/home"
(cd "$scratch/zip/$windows" &&
 PATH=$scratch/deb/usr/bin:$PATH HOME=$scratch/home WINEPREFIX=$scratch/prefix WINEDEBUG=-all \
 WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d" DISPLAY= \
 exec setsid timeout 240 bash -e "$scratch/recipe.sh") >"$scratch/recipe.out" 2>"$scratch/recipe.err" &
recipe=$!
wait $recipe
rc=$?
records=$(tr -d '\r' <"$scratch/recipe.out" | grep -cE '^[0-9]+;[0-9]+$')
if [ $rc = 0 ] && [ "$records" = 20 ] && tr -d '\r' <"$scratch/recipe.out" | grep -qx '4600000000015;1'; then
    ok "the recipe: the sample host printed the 20 records of pdt simulate"
else
    fail "the recipe ended with $rc, $records records:"
    cat "$scratch/recipe.out" "$scratch/recipe.err"
fi
exit $status
