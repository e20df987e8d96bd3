#!/usr/bin/env bash
# Builds the release files into dist/release/ in one command:
#
#   scripts/package.sh              build and install the presets linux, win64,
#                                   win32 and wasm, then package them
#   scripts/package.sh --no-build   package what dist/<preset>/ already holds
#   scripts/package.sh deb PDT OUT  only the Debian package, from the stripped
#                                   pdt binary PDT, into the folder OUT (the tests)
#   scripts/package.sh npm WEB OUT  only the npm package of the installed web
#                                   folder WEB (dist/web), into OUT (the tests)
#
# dist/release/ then holds
#   zebex-pdt-<version>-windows.zip        win32/ and win64/ (PDT.dll, pdthost.exe,
#                                          pdt.exe when built), the integrator kit
#                                          sdk/, the user and integrator guides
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
# PDT_DIST=DIR packages DIR/<preset>/ instead of dist/<preset>/ and writes DIR/release/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The one version, as CMake's project() sets it.
version=$(sed -n 's/^project(ZebexPDT VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }

# make_deb PDT_BINARY OUT_DIR: pdt_<version>_amd64.deb with the binary, a man
# page made by help2man from --help, bash completion and the dialout note.
make_deb() {
    local binary=$1 out=$2
    local work
    work=$(mktemp -d)
    local tree=$work/pdt_${version}_amd64
    mkdir -p "$tree/DEBIAN" "$tree/usr/bin" "$tree/usr/share/man/man1" \
             "$tree/usr/share/bash-completion/completions" "$tree/usr/share/doc/pdt" \
             "$tree/usr/lib/systemd/user"
    install -m 0755 "$binary" "$tree/usr/bin/pdt"
    install -m 0644 installer/pdt-serve@.service "$tree/usr/lib/systemd/user/pdt-serve@.service"
    install -m 0644 tools/pdt/completion/pdt.bash "$tree/usr/share/bash-completion/completions/pdt"

    # Each command's --help as a section of its own, then the permissions note.
    local include=$work/pdt.h2m command
    {
        for command in receive ports demo simulate; do
            echo "[${command^^} COMMAND]"
            echo ".nf"
            "$binary" "$command" --help | sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\\\&&/"
            echo ".fi"
        done
        echo "[SERIAL PORT ACCESS]"
        echo "Serial devices (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*) belong to the group"
        echo ".B dialout."
        echo "Add your user to it once (sudo adduser \$USER dialout) and log in again."
        echo "[SEE ALSO]"
        echo "/usr/share/doc/pdt/README.Debian"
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
NOTE
    cat >"$tree/usr/share/doc/pdt/copyright" <<NOTE
pdt, the command-line tool of the Zebex Z-2030 driver, version $version.
$(sed -n 's/^#define PDT_COPYRIGHT "\(.*\)@PDT_COPYRIGHT_YEARS@\(.*\)"$/\1'"$(sed -n 's/^set(PDT_COPYRIGHT_YEARS \([0-9]*\))/\1/p' cmake/PdtVersion.cmake)"'\2/p' cmake/pdt_version.h.in)
NOTE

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
Installed-Size: $(du -sk --exclude=DEBIAN "$tree" | cut -f1)
Depends: $depends
Section: utils
Priority: optional
Description: download the records of a Zebex Z-2030 barcode terminal
 pdt reads the barcodes and quantities stored in a Zebex Z-2030 hand-held
 terminal through its cradle on a serial port, with the same exchange as the
 Windows driver PDT.dll, and prints them as a table, CSV or JSON. It lists
 the serial devices present and can play a simulated terminal for tests.
CONTROL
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
        (cd "$work" && tar --owner=0 --group=0 --numeric-owner --mtime='1985-10-26 08:15:00' \
            -czf "$out/$name.tgz" package/*)
        rm -rf "$work"
    fi
    echo "package: $(ls "$out"/*.tgz)"
}

if [ "${1:-}" = npm ]; then
    [ $# = 3 ] || { echo "usage: scripts/package.sh npm WEB_DIR OUT_DIR" >&2; exit 2; }
    pack_npm "$2" "$3"
    exit 0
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
        cmake --preset "$preset" >/dev/null
        cmake --build --preset "$preset"
        cmake --install "build/$preset" >/dev/null
    done
fi

release=$dist/release
rm -rf "$release"
mkdir -p "$release"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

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
cp -r sdk "$stage/$name/sdk"
mkdir -p "$stage/$name/docs/examples"
cp docs/user-guide.md docs/integrator-guide.md "$stage/$name/docs/"
cp docs/examples/host.c "$stage/$name/docs/examples/"
cat >"$stage/$name/README.txt" <<TEXT
Zebex Z-2030 driver $version for Windows

win32\\PDT.dll    the driver for 32-bit host programs (the usual case)
win64\\PDT.dll    the driver for 64-bit host programs
*\\pdthost.exe    a sample host: loads PDT.dll, reads the terminal, prints the records
*\\pdt.exe        the command-line tool (pdt --help)
*\\pdtbridge.exe  starts the web bridge with no console window: "pdtbridge install COM3"
                 starts it at each logon, "pdtbridge open" opens its page
sdk\\             the integrator kit: a C header and recipes for C#, Delphi, VBA, Python
docs\\            the user guide and the integrator guide

Copy PDT.dll of the host program's bitness beside the host's .exe, or install
with zebex-pdt-$version-x64.msi (or -x86.msi), which puts both into Program Files.
The debug information of these files is in $name-debug.zip.
TEXT
(cd "$stage" && cmake -E tar cf "$release/$name.zip" --format=zip "$name")
(cd "$stage" && cmake -E tar cf "$release/$name-debug.zip" --format=zip "$name-debug")

# The Debian package of the command-line tool.
[ -f "$dist/linux/pdt" ] || { echo "package: $dist/linux/pdt missing (build the linux preset)" >&2; exit 1; }
make_deb "$dist/linux/pdt" "$release"

# The Windows installers: pdt.exe and its launcher of the package's width,
# PDT.dll and pdthost.exe of both.
for arch in x64 x86; do
    bash installer/build-msi.sh "$version" "$arch" "$dist" "$release/zebex-pdt-$version-$arch.msi"
done

# The Web Serial library as an npm package, and the page as static files to host.
[ -f "$dist/web/package.json" ] || { echo "package: $dist/web/package.json missing (build the wasm preset)" >&2; exit 1; }
pack_npm "$dist/web" "$release"
mkdir -p "$stage/zebex-pdt-$version-web"
cp -r "$dist/web/." "$stage/zebex-pdt-$version-web/"
(cd "$stage" && cmake -E tar cf "$release/zebex-pdt-$version-web.zip" --format=zip "zebex-pdt-$version-web")

(cd "$release" && sha256sum -- *.zip *.msi *.deb *.tgz >SHA256SUMS)
echo "package: $release:"
ls -l "$release"
