#!/usr/bin/env bash
# check-msi.sh VERSION DIST
# Builds both Windows installers from DIST (the installed presets' win32/ and
# win64/) with installer/build-msi.sh and reads their tables with msiinfo,
# without Wine: the version, the UpgradeCode that must never change, the
# upgrade rows as mended, the files of each width in their folders, the
# Start-menu entries, the registry values the integrator guide names, the
# logon entry under the names the launcher (tools/pdtbridge) uses, the launch
# condition that refuses AUTOSTART=1 without a port, the licence, the notices
# and the bridge's API installed; and a second build of the same files is the
# same package, byte for byte.
set -euo pipefail
version=$1 dist=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
# The one UpgradeCode of every version and both widths: a package with another
# would install beside the old one instead of replacing it.
upgrade_code='{6C1E2F0A-4B7D-4E5A-9A3C-2D8F1B7E5C40}'

for file in win32/PDT.dll win64/PDT.dll win32/pdt.exe win64/pdt.exe win32/pdtbridge.exe win64/pdtbridge.exe; do
    [ -f "$dist/$file" ] || { echo "skipped: $dist/$file missing (build and install linux, win64 and win32)"; exit 77; }
done
command -v wixl >/dev/null && command -v msiinfo >/dev/null ||
    { echo "skipped: wixl or msiinfo missing (scripts/setup.sh)"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
table() { msiinfo export "$1" "$2" | tr -d '\r'; }
# has TEXT LINE-PATTERN WHAT: TEXT holds a line matching the Perl pattern.
has() { grep -qP -- "$2" <<<"$1" && echo "ok: $3" || fail "$3: no line like $2"; }

# The launcher's registry names, from its header: the installer must write
# what pdtbridge reads and removes.
header=$root/tools/pdtbridge/logon_entry.h
run_value=$(sed -n 's/.*kRunValue\[\] = L"\(.*\)";/\1/p' "$header")
choice_key=$(sed -n 's/.*kChoiceKey\[\] = L"\(.*\)";/\1/p' "$header" | sed 's/\\\\/\\/g')
[ -n "$run_value" ] && [ -n "$choice_key" ] || { echo "FAIL: names not found in $header"; exit 1; }

for arch in x64 x86; do
    msi=$scratch/zebex-pdt-$version-$arch.msi
    bash "$root/installer/build-msi.sh" "$version" "$arch" "$dist" "$msi" >/dev/null
    echo "== $arch"
    [ $arch = x64 ] && { template='x64;1033'; tools=win64; } || { template='Intel;1033'; tools=win32; }
    has "$(msiinfo suminfo "$msi")" "^Template: \Q$template\E$" "summary template $template"
    properties=$(table "$msi" Property)
    has "$properties" "^ProductVersion\t\Q$version\E$" "ProductVersion $version"
    has "$properties" "^UpgradeCode\t\Q$upgrade_code\E$" "UpgradeCode $upgrade_code"
    has "$properties" "^SecureCustomProperties\t.*AUTOSTART;BRIDGE_PORT" "AUTOSTART and BRIDGE_PORT are secure"
    upgrade=$(table "$msi" Upgrade)
    has "$upgrade" "^\Q$upgrade_code\E\t\t\Q$version\E\t\t512\t\tWIX_UPGRADE_DETECTED$" \
        "older and same versions are replaced"
    has "$upgrade" "^\Q$upgrade_code\E\t\Q$version\E\t\t\t2\t\tWIX_DOWNGRADE_DETECTED$" "newer ones detected"
    has "$(table "$msi" InstallExecuteSequence)" "^RemoveExistingProducts\t\t1401$" \
        "the old version leaves before the new one comes"

    # File table: File, Component_, FileName, FileSize, ...; the tools of the
    # package's width, PDT.dll and pdthost.exe of both (sizes tell which).
    files=$(table "$msi" File)
    components=$(table "$msi" Component)
    size() { stat -c %s "$dist/$1"; }
    for entry in "PdtExe Tools pdt.exe $tools/pdt.exe" "PdtBridgeExe Tools pdtbridge.exe $tools/pdtbridge.exe" \
                 "PdtDll32 Driver32 PDT.dll win32/PDT.dll" "PdtDll64 Driver64 PDT.dll win64/PDT.dll" \
                 "PdtHost32 Driver32 pdthost.exe win32/pdthost.exe" "PdtHost64 Driver64 pdthost.exe win64/pdthost.exe"; do
        read -r id component name source <<<"$entry"
        has "$files" "^$id\t$component\t([^\t|]*\|)?\Q$name\E\t$(size "$source")\t" "$name from $source"
    done
    has "$components" "^Driver32\t\{[0-9A-F-]+\}\tWin32Dir\t" "32-bit PDT.dll in win32\\"
    has "$components" "^Driver64\t\{[0-9A-F-]+\}\tWin64Dir\t" "64-bit PDT.dll in win64\\"
    has "$files" "\tpdt_driver\.h\t" "the SDK's header"
    for name in LICENSE.txt THIRD-PARTY-NOTICES.txt serve-api.md; do
        has "$files" "\t([^\t|]*\|)?\Q$name\E\t" "installs $name"
    done
    has "$(table "$msi" LaunchCondition)" '^Installed OR NOT AUTOSTART="1" OR BRIDGE_PORT\tAUTOSTART=1 needs' \
        "AUTOSTART=1 without BRIDGE_PORT is refused (the condition on one line)"
    has "$(msiinfo suminfo "$msi")" '^Comments: MIT licence' "the package's comments name the licence"
    has "$files" "\tuser-guide\.md\t" "the user guide"
    has "$(table "$msi" Directory)" "^INSTALLDIR\t$([ $arch = x64 ] && echo ProgramFiles64Folder || echo ProgramFilesFolder)\tZebex PDT$" \
        "installs into Program Files\\Zebex PDT"

    shortcuts=$(table "$msi" Shortcut)
    for name in "Read the terminal" "Web bridge" "Ports"; do
        has "$shortcuts" "^\w+\tMenuDir\t\Q$name\E\t" "Start-menu entry \"$name\""
    done
    has "$shortcuts" "^WebBridge\t.*\t\[INSTALLDIR\]pdtbridge\.exe\topen\t" "\"Web bridge\" runs pdtbridge open"

    # Registry: Registry, Root (1 HKCU, 2 HKLM), Key, Name, Value, Component_.
    registry=$(table "$msi" Registry)
    has "$registry" "^\w+\t2\tSoftware\\\\Zebex\\\\PDT\tDriverWin32\t\[Win32Dir\]PDT\.dll\tDriverPlace32$" \
        "HKLM DriverWin32"
    has "$registry" "^\w+\t2\tSoftware\\\\Zebex\\\\PDT\tDriverWin64\t\[Win64Dir\]PDT\.dll\tDriverPlace32$" \
        "HKLM DriverWin64"
    has "$registry" "^\w+\t1\tSoftware\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\t\Q$run_value\E\t\"\[INSTALLDIR\]pdtbridge\.exe\" start \[BRIDGE_PORT\]\tLogonEntry$" \
        "the logon entry \"$run_value\""
    has "$registry" "^\w+\t1\t\Q$choice_key\E\tPort\t\[BRIDGE_PORT\]\tLogonChoice$" "the chosen port kept"
    has "$(table "$msi" RegLocator)" "^SavedPort\t1\t\Q$choice_key\E\tPort\t2$" "the chosen port read back"
    # The logon entry's feature stays off unless AUTOSTART=1 raises INSTALLLEVEL.
    has "$(table "$msi" Feature)" "^BridgeAtLogon\t\t[^\t]*\t[^\t]*\t\d+\t1000\t" "BridgeAtLogon is off by default"
    has "$(table "$msi" CustomAction)" "^ChooseAutostart\t\d+\tINSTALLLEVEL\t1000" "AUTOSTART raises INSTALLLEVEL"
    [ "$arch" = x64 ] && has "$components" "^DriverPlace64\t\{[0-9A-F-]+\}\tINSTALLDIR\t260\t" \
        "x64: the driver's place in the 64-bit registry view too"
done

# Nothing drawn at random or taken from the clock: a second build, seconds
# after the first (the x86 one came between), is the same package.
bash "$root/installer/build-msi.sh" "$version" x64 "$dist" "$scratch/again.msi" >/dev/null
cmp -s "$scratch/zebex-pdt-$version-x64.msi" "$scratch/again.msi" && echo "ok: a rebuild is the same package" ||
    fail "a rebuild of the same files differs: $(cmp "$scratch/zebex-pdt-$version-x64.msi" "$scratch/again.msi")"
exit $status
