#!/usr/bin/env bash
# Builds the release files into dist/release/ in one command:
#
#   scripts/package.sh              build and install the presets linux, win64,
#                                   win32 and wasm, then package them
#   scripts/package.sh --no-build   package what dist/<preset>/ already holds
#   scripts/package.sh --check-reproducible [--keep]
#                                   build the last commit twice, in two fresh
#                                   clones at two times, and compare the
#                                   release files and the binaries in them
#                                   byte for byte (about an hour on 2 cores)
#   scripts/package.sh deb PDT OUT  only the Debian package, from the stripped
#                                   pdt binary PDT, into the folder OUT (the tests)
#   scripts/package.sh npm WEB OUT  only the npm package of the installed web
#                                   folder WEB (dist/web), into OUT (the tests)
#
# dist/release/ then holds
#   zebex-pdt-<version>-windows.zip        win32/ and win64/ (PDT.dll, pdthost.exe,
#                                          pdt.exe when built), the integrator kit
#                                          sdk/, the guides and the bridge's API
#   zebex-pdt-<version>-windows-debug.zip  the Windows files' debug information
#   zebex-pdt-<version>-x64.msi            the Windows installer for 64-bit Windows
#   zebex-pdt-<version>-x86.msi            ... and for 32-bit Windows (both install
#                                          PDT.dll of both widths; installer/)
#   pdt_<version>_amd64.deb                the command-line tool for Debian, with
#                                          the bridge's systemd user unit
#   zebex-pdt-serial-<version>.tgz         the npm package of the Web Serial library
#                                          (npm pack of dist/web: the library, its
#                                          typings and the WebAssembly module)
#   zebex-pdt-<version>-web.zip            the Web Serial page as static files
#                                          (dist/web: the page, the library, the module)
#   SHA256SUMS                             checksums of them all
#
# Each package holds the project's LICENSE (MIT) and THIRD-PARTY-NOTICES, the
# licences of the works of others it carries (scripts/notices.py; the build
# installs both into dist/<preset>/).
#
# The same commit gives the same bytes: SOURCE_DATE_EPOCH (the last commit's
# time unless set) is every file's time in the archives and the Debian
# package, and the MSIs' dates; the archives' entries are sorted, with fixed
# modes and no owner; the build maps the source folder away and writes no
# time into the Windows files (CMakeLists.txt).
#
# PDT_DIST=DIR packages DIR/<preset>/ instead of dist/<preset>/ and writes DIR/release/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 315532800)
fi
export SOURCE_DATE_EPOCH

# The one version, as CMake's project() sets it.
version=$(sed -n 's/^project(ZebexPDT VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }

# make_deb PDT_BINARY OUT_DIR: pdt_<version>_amd64.deb with the binary, the
# pty adapters and the notices of its folder (an installed dist/linux/), a
# man page made by help2man from every command's --help, bash completion, the
# bridge's systemd user unit and its API, and Debian's copyright and
# changelog; lintian-clean but for the overrides in installer/debian/.
make_deb() {
    local binary=$1 out=$2
    local from work
    from=$(dirname "$binary")
    work=$(mktemp -d)
    local tree=$work/pdt_${version}_amd64 doc=$work/pdt_${version}_amd64/usr/share/doc/pdt
    for file in THIRD-PARTY-NOTICES libpdtptyadapter64.so; do
        [ -f "$from/$file" ] || { echo "package: $from/$file missing (install the linux preset)" >&2; exit 1; }
    done
    mkdir -p "$tree/DEBIAN" "$tree/usr/bin" "$tree/usr/lib/pdt" "$tree/usr/share/man/man1" \
             "$tree/usr/share/bash-completion/completions" "$doc" \
             "$tree/usr/lib/systemd/user" "$tree/usr/share/lintian/overrides"
    install -m 0755 "$binary" "$tree/usr/bin/pdt"
    # The pty adapters of the integrator guide's recipe (a host under Wine
    # against pdt simulate): 64-bit, and 32-bit where it was built.
    for adapter in libpdtptyadapter64.so libpdtptyadapter32.so; do
        [ -f "$from/$adapter" ] && install -m 0644 "$from/$adapter" "$tree/usr/lib/pdt/$adapter"
    done
    install -m 0644 installer/pdt-serve@.service "$tree/usr/lib/systemd/user/pdt-serve@.service"
    install -m 0644 tools/pdt/completion/pdt.bash "$tree/usr/share/bash-completion/completions/pdt"
    install -m 0644 installer/debian/lintian-overrides "$tree/usr/share/lintian/overrides/pdt"

    # Each command's --help as a section of its own (the commands as pdt
    # --help lists them), then the permissions note.
    local include=$work/pdt.h2m command commands
    commands=$("$binary" --help | sed -n 's/^  \([a-z][a-z]*\)  .*/\1/p')
    [ -n "$commands" ] || { echo "package: no commands in pdt --help" >&2; exit 1; }
    {
        for command in $commands; do
            echo "[${command^^} COMMAND]"
            echo ".nf"
            "$binary" "$command" --help | sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\\\&&/" \
                -e 's|docs/serve-api\.md|/usr/share/doc/pdt/serve-api.md.gz|'
            echo ".fi"
        done
        echo "[SERIAL PORT ACCESS]"
        echo "Serial devices (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*) belong to the group"
        echo ".B dialout."
        echo "Add your user to it once (sudo adduser \$USER dialout) and log in again."
        echo "[SEE ALSO]"
        echo "/usr/share/doc/pdt/README.Debian, /usr/share/doc/pdt/serve-api.md.gz (the web bridge's API)"
    } >"$include"
    help2man --no-info --no-discard-stderr --include="$include" \
        --name="download the records of a Zebex Z-2030 barcode terminal" \
        --output="$work/pdt.1" "$binary"
    gzip -9n <"$work/pdt.1" >"$tree/usr/share/man/man1/pdt.1.gz"

    cat >"$tree/usr/share/doc/pdt/README.Debian" <<'NOTE'
pdt for Debian
==============

pdt reads the records stored in a Zebex Z-2030 hand-held terminal through its
cradle on a serial port or a USB serial adapter:

    pdt ports                              # the serial devices present
    pdt receive --device /dev/ttyUSB0      # download table 0 at 9600 8N1
    pdt demo                               # try it against a simulated terminal

Serial devices belong to the group "dialout". To use them without root, add
your user to that group once and log in again:

    sudo adduser $USER dialout

"pdt receive" then opens the device; until then it ends with exit code 3 and
"Permission denied". See "man pdt" and "pdt receive --help".

The web bridge at logon
-----------------------

The systemd user unit pdt-serve@.service runs "pdt serve" for one device
whenever you are logged in (the instance is the device below /dev):

    systemctl --user enable --now pdt-serve@ttyUSB0
    xdg-open "$XDG_RUNTIME_DIR/pdt-serve-8642.html"    # its page in the browser
    systemctl --user disable --now pdt-serve@ttyUSB0

The login token never goes to the journal: there the bridge's first line
names its token file, $XDG_RUNTIME_DIR/pdt-serve-8642.token (yours alone; the
login address on its second line), and the page beside it opens the address.
To keep download options for the unit:

    pdt serve --install /dev/ttyUSB0 --quantity-field 3 --ini ~/Driver_.ini

"loginctl enable-linger $USER" starts it at boot instead, before you log in.

Testing a Windows host without a terminal
-----------------------------------------

"pdt simulate" plays the terminal on a pseudo-terminal, which a Windows
program under Wine reaches as a COM port through the pty adapter in
/usr/lib/pdt (LD_PRELOAD): the integrator guide's "Testing a host without a
terminal" has the steps.

More
----

The web bridge's API: /usr/share/doc/pdt/serve-api.md.gz. The licences of
the works of others in pdt: /usr/share/doc/pdt/THIRD-PARTY-NOTICES.gz.
NOTE
    gzip -9n <docs/serve-api.md >"$doc/serve-api.md.gz"
    gzip -9n <"$from/THIRD-PARTY-NOTICES" >"$doc/THIRD-PARTY-NOTICES.gz"
    local entry
    entry=$(sed -n '1s/^pdt (\([^)]*\)).*/\1/p' installer/debian/changelog)
    [ "$entry" = "$version" ] ||
        { echo "package: installer/debian/changelog starts with $entry, not $version" >&2; exit 1; }
    gzip -9n <installer/debian/changelog >"$doc/changelog.gz"
    # Debian's machine-readable copyright: the project (LICENSE's words), the
    # cpp-httplib compiled in (its source package's own paragraph).
    {
        echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
        echo "Upstream-Name: pdt"
        echo "Upstream-Contact: the Zebex Z-2030 driver developers <pdt@localhost>"
        echo "Comment: The libraries pdt links at run time have copyright files of their own"
        echo " packages; their licences, and that of cpp-httplib, are quoted in"
        echo " /usr/share/doc/pdt/THIRD-PARTY-NOTICES.gz."
        echo
        echo "Files: *"
        echo "Copyright: $(sed -n 's/^Copyright (C) //p' LICENSE)"
        echo "License: Expat"
        echo
        echo "Files: third_party/cpp-httplib/*"
        awk 'BEGIN { RS = ""; FS = "\n" } $1 == "Files: *" {
                 for (i = 2; i <= NF; i++) if ($i ~ /^(Copyright|License):/) print $i; exit }' \
            third_party/cpp-httplib/copyright
        echo
        echo "License: Expat"
        sed -n '/^Permission is hereby granted/,$p' LICENSE | sed -e 's/^$/./' -e 's/^/ /'
    } >"$doc/copyright"

    # The shared libraries pdt needs, as the packages that hold them.
    local depends="" lib path package
    for lib in $(objdump -p "$binary" | sed -n 's/^ *NEEDED *//p'); do
        path=$(ldconfig -p | awk -v lib="$lib" '$1 == lib && /x86-64/ && !found {print $NF; found = 1}')
        [ -n "$path" ] || continue
        # The package that owns the library, under its real or its linked name.
        package=$({ dpkg -S "$(readlink -f "$path")" || dpkg -S "$path"; } 2>/dev/null |
                  sed -n '1s/:.*//p') || true
        if [ -n "$package" ] && [[ "$depends," != *", $package,"* ]]; then
            depends="$depends, $package"
        fi
    done
    depends=${depends#, }

    cat >"$tree/DEBIAN/control" <<CONTROL
Package: pdt
Version: $version
Architecture: amd64
Maintainer: the Zebex Z-2030 driver developers <pdt@localhost>
Installed-Size: $(du -sk --apparent-size --exclude=DEBIAN "$tree" | cut -f1)
Depends: $depends
Section: utils
Priority: optional
Description: download the records of a Zebex Z-2030 barcode terminal
 pdt reads the barcodes and quantities stored in a Zebex Z-2030 hand-held
 terminal through its cradle on a serial port, with the same exchange as the
 Windows driver PDT.dll, and writes them as a table, CSV (also for a
 Russian-locale Excel), JSON or an XLSX workbook. It downloads each terminal
 put into its cradle (watch), finds the line's speed and format (detect) and
 lists the serial devices present.
 .
 Its web bridge (pdt serve, with a systemd user unit) lets web pages and
 scripts on the same PC download the records through a local HTTP API.
 .
 For tests it plays a simulated terminal on a pseudo-terminal, which
 Windows programs under Wine reach as a COM port through the pty adapter
 in /usr/lib/pdt.
CONTROL
    (cd "$tree" && find usr -type f | LC_ALL=C sort | xargs -d '\n' md5sum) >"$tree/DEBIAN/md5sums"
    # Modes as Debian wants them, whatever the umask: programs 0755, the rest 0644.
    find "$tree" -type d -exec chmod 0755 {} +
    find "$tree" -type f -exec chmod 0644 {} +
    chmod 0755 "$tree/usr/bin/pdt"
    find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    mkdir -p "$out"
    dpkg-deb --root-owner-group -Zxz --build "$tree" "$out/pdt_${version}_amd64.deb" >/dev/null
    rm -rf "$work"
    echo "package: $out/pdt_${version}_amd64.deb"
}

# pack_npm DIR OUT_DIR: the npm package of DIR (its package.json names the
# files) as OUT_DIR/<name>-<version>.tgz. npm pack reads no registry; where
# npm is missing (Debian's nodejs comes without it) tar writes the same
# layout: the files under package/, as npm does.
pack_npm() {
    local dir out
    dir=$(cd "$1" && pwd) out=$(cd "$2" && pwd)
    if command -v npm >/dev/null; then
        (cd "$out" && npm pack --silent "$dir" >/dev/null)
    else
        local work name files
        work=$(mktemp -d)
        name=$(python3 -c 'import json,sys; p=json.load(open(sys.argv[1])); print(p["name"].lstrip("@").replace("/","-") + "-" + p["version"])' "$dir/package.json")
        files=$(python3 -c 'import json,sys; print(" ".join(json.load(open(sys.argv[1]))["files"]))' "$dir/package.json")
        mkdir "$work/package"
        for file in package.json README.md $files; do cp "$dir/$file" "$work/package/"; done
        chmod 0644 "$work"/package/*
        (cd "$work" && tar --sort=name --owner=0 --group=0 --numeric-owner \
            --mtime=@499162500 -cf - package/* | gzip -9n >"$out/$name.tgz")
        rm -rf "$work"
    fi
    echo "package: $(ls "$out"/*.tgz)"
}

# check_reproducible [--keep]: the last commit built and packaged twice, in
# two fresh clones whose folders differ in name and length, one after the
# other (so at two times) and under two umasks, without the tests; then every
# release file, and the binaries inside the archives, compared byte for byte.
check_reproducible() {
    local keep=${1:-} commit scratch n
    commit=$(git rev-parse HEAD)
    git diff --quiet HEAD 2>/dev/null ||
        echo "package: the working tree has changes; checking the last commit, $commit"
    # third_party/ (not in git) as scripts/setup.sh fetches it, for both clones.
    bash scripts/setup.sh
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/pdt-reproducible-XXXXXX")
    local dirs=("$scratch/one" "$scratch/the-second-build") masks=(022 002)
    for n in 0 1; do
        echo "=== build $((n + 1)) of 2 in ${dirs[$n]} ($(date -u +%H:%M:%S))"
        git clone --quiet --no-hardlinks "$root" "${dirs[$n]}"
        git -C "${dirs[$n]}" checkout --quiet "$commit"
        # third_party/ is not in git: the sources scripts/setup.sh fetched.
        cp -r "$root/third_party" "${dirs[$n]}/"
        (cd "${dirs[$n]}" && umask "${masks[$n]}" &&
         PDT_PACKAGE_TESTS=OFF bash scripts/package.sh >"$scratch/build-$((n + 1)).log" 2>&1) ||
            { tail -30 "$scratch/build-$((n + 1)).log"; echo "package: build $((n + 1)) failed (log: $scratch)" >&2; exit 1; }
    done
    local one=${dirs[0]}/dist/release two=${dirs[1]}/dist/release status=0 file
    compare() {  # compare NAME FILE1 FILE2
        if cmp -s "$2" "$3"; then
            echo "same:    $1 $(sha256sum <"$2" | cut -c1-16)"
        else
            echo "DIFFERS: $1 ($(cmp "$2" "$3" 2>&1 | head -1))"
            status=1
        fi
    }
    for file in $(cd "$one" && ls); do
        compare "$file" "$one/$file" "$two/$file"
    done
    for file in win32/PDT.dll win64/PDT.dll win32/pdt.exe win64/pdt.exe win32/pdthost.exe \
                win64/pdthost.exe win32/pdtbridge.exe win64/pdtbridge.exe linux/pdt web/pdt-core.wasm \
                web/pdt-core.mjs; do
        compare "dist/$file" "${dirs[0]}/dist/$file" "${dirs[1]}/dist/$file"
    done
    if [ -n "$keep" ]; then
        echo "package: both builds kept in $scratch"
    else
        rm -rf "$scratch"
    fi
    if [ $status = 0 ]; then
        echo "package: reproducible: both builds of $commit gave the same bytes"
    else
        echo "package: NOT reproducible: the files above differ between the builds of $commit" >&2
    fi
    return $status
}

if [ "${1:-}" = npm ]; then
    [ $# = 3 ] || { echo "usage: scripts/package.sh npm WEB_DIR OUT_DIR" >&2; exit 2; }
    pack_npm "$2" "$3"
    exit 0
fi

if [ "${1:-}" = --check-reproducible ]; then
    [ $# -le 2 ] && { [ $# = 1 ] || [ "$2" = --keep ]; } ||
        { echo "usage: scripts/package.sh --check-reproducible [--keep]" >&2; exit 2; }
    check_reproducible "${2:-}"
    exit $?
fi

if [ "${1:-}" = deb ]; then
    [ $# = 3 ] || { echo "usage: scripts/package.sh deb PDT_BINARY OUT_DIR" >&2; exit 2; }
    make_deb "$2" "$3"
    exit 0
fi

dist=${PDT_DIST:-$root/dist}
presets="linux win64 win32 wasm"
if [ "${1:-}" != --no-build ]; then
    bash scripts/setup.sh
    for preset in $presets; do
        echo "=== $preset"
        # PDT_PACKAGE_TESTS=OFF: the release files only, without the tests.
        cmake --preset "$preset" ${PDT_PACKAGE_TESTS:+-DPDT_BUILD_TESTS=$PDT_PACKAGE_TESTS} >/dev/null
        cmake --build --preset "$preset"
        cmake --install "build/$preset" >/dev/null
    done
fi

release=$dist/release
rm -rf "$release"
mkdir -p "$release"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Text for Notepad: CRLF line ends.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }
# The licence and the notices of a dist/<preset>/ folder, as the build installed them.
notices() {
    [ -f "$dist/$1/THIRD-PARTY-NOTICES" ] && [ -f "$dist/$1/LICENSE" ] ||
        { echo "package: $dist/$1/THIRD-PARTY-NOTICES or LICENSE missing (install the $1 preset)" >&2; exit 1; }
    echo "$dist/$1/THIRD-PARTY-NOTICES"
}

# The Windows archive: both architectures, the kit and the guides.
name=zebex-pdt-$version-windows
mkdir -p "$stage/$name" "$stage/$name-debug"
for arch in win32 win64; do
    [ -f "$dist/$arch/PDT.dll" ] || { echo "package: $dist/$arch/PDT.dll missing (build the $arch preset)" >&2; exit 1; }
    mkdir -p "$stage/$name/$arch" "$stage/$name-debug/$arch"
    for file in PDT.dll pdthost.exe pdt.exe pdtbridge.exe; do
        [ -f "$dist/$arch/$file" ] || continue
        cp "$dist/$arch/$file" "$stage/$name/$arch/"
        cp "$dist/$arch/debug/$file.debug" "$stage/$name-debug/$arch/"
    done
done
# Both widths link the same works of others: one notice for both.
notices win32 >/dev/null
notices win64 >/dev/null
cmp -s "$(notices win32)" "$(notices win64)" ||
    { echo "package: the notices of win32 and win64 differ" >&2; exit 1; }
for folder in "$name" "$name-debug"; do
    crlf LICENSE "$stage/$folder/LICENSE.txt"
    crlf "$(notices win64)" "$stage/$folder/THIRD-PARTY-NOTICES.txt"
done
cp -r sdk "$stage/$name/sdk"
mkdir -p "$stage/$name/docs/examples"
cp docs/user-guide.md docs/integrator-guide.md docs/serve-api.md "$stage/$name/docs/"
cp docs/examples/host.c "$stage/$name/docs/examples/"
cat >"$stage/README.txt" <<TEXT
Zebex Z-2030 driver $version for Windows

win32\\PDT.dll    the driver for 32-bit host programs (the usual case)
win64\\PDT.dll    the driver for 64-bit host programs
*\\pdthost.exe    a sample host: loads PDT.dll, reads the terminal, prints the records
*\\pdt.exe        the command-line tool (pdt --help)
*\\pdtbridge.exe  starts the web bridge with no console window: "pdtbridge install COM3"
                 starts it at each logon, "pdtbridge open" opens its page
sdk\\             the integrator kit: a C header and recipes for C#, Delphi, VBA, Python
docs\\            the user guide, the integrator guide and the web bridge's API
                 (serve-api.md, which "pdt serve --help" points to)
LICENSE.txt      the MIT licence of the driver and its tools
THIRD-PARTY-NOTICES.txt  the works of others in these files and their licences

Copy PDT.dll of the host program's bitness beside the host's .exe, or install
with zebex-pdt-$version-x64.msi (or -x86.msi), which puts both into Program Files.
The debug information of these files is in $name-debug.zip.
TEXT
crlf "$stage/README.txt" "$stage/$name/README.txt"
python3 scripts/zip-tree.py "$release/$name.zip" "$stage/$name"
python3 scripts/zip-tree.py "$release/$name-debug.zip" "$stage/$name-debug"

# The Debian package of the command-line tool.
[ -f "$dist/linux/pdt" ] || { echo "package: $dist/linux/pdt missing (build the linux preset)" >&2; exit 1; }
notices linux >/dev/null
make_deb "$dist/linux/pdt" "$release"

# The Windows installers: pdt.exe and its launcher of the package's width,
# PDT.dll and pdthost.exe of both.
for arch in x64 x86; do
    bash installer/build-msi.sh "$version" "$arch" "$dist" "$release/zebex-pdt-$version-$arch.msi"
done

# The Web Serial library as an npm package, and the page as static files to host.
[ -f "$dist/web/package.json" ] || { echo "package: $dist/web/package.json missing (build the wasm preset)" >&2; exit 1; }
pack_npm "$dist/web" "$release"
notices web >/dev/null
mkdir -p "$stage/zebex-pdt-$version-web"
cp -r "$dist/web/." "$stage/zebex-pdt-$version-web/"
python3 scripts/zip-tree.py "$release/zebex-pdt-$version-web.zip" "$stage/zebex-pdt-$version-web"

(cd "$release" && sha256sum -- *.zip *.msi *.deb *.tgz >SHA256SUMS)
echo "package: $release:"
ls -l "$release"
