#!/usr/bin/env bash
# build-msi.sh VERSION ARCH DIST OUT.msi
# Builds the Windows installer zebex-pdt.wxs with wixl for ARCH (x64 or x86)
# from DIST (the folder holding the installed presets' win32/ and win64/), then
# mends in the package what wixl cannot write, and checks that it took:
#
# - The Upgrade row that finds earlier versions gets VersionMaxInclusive, so a
#   rebuild of the same version replaces the installed one instead of being
#   installed beside it (wixl ignores MajorUpgrade's AllowSameVersionUpgrades),
#   and loses MigrateFeatures: whether the bridge starts at logon is carried
#   across an upgrade by the registry (AUTOSTART), which the user may change
#   on the new version's command line; migrated feature states would override it.
# - RemoveExistingProducts moves to right after InstallValidate (wixl puts it
#   after InstallFinalize): the old version leaves whole before the new one's
#   files come. wixl's files carry no version, and Windows Installer's rules
#   for replacing unversioned files (by dates and hashes) could keep old ones.
# - SecureCustomProperties names the properties a user gives on msiexec's
#   command line, so that they reach the installation's elevated part.
#
# The same sources give the same package, byte for byte: every file is staged
# with the time SOURCE_DATE_EPOCH (else the last commit's; the cabinet keeps
# each file's time), the ProductCode and the package code are derived from the
# version, the width and the staged files instead of drawn at random, and the
# summary information's times are SOURCE_DATE_EPOCH (msi-summary.py, last,
# since msibuild saves the package anew).
set -euo pipefail
[ $# = 4 ] || { echo "usage: installer/build-msi.sh VERSION x64|x86 DIST OUT.msi" >&2; exit 2; }
version=$1 arch=$2 dist=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
case $arch in x64 | x86) ;; *) echo "build-msi: ARCH is x64 or x86, not '$arch'" >&2; exit 2 ;; esac
[ "$arch" = x64 ] && tools=win64 || tools=win32
for file in win32/PDT.dll win32/pdthost.exe win64/PDT.dll win64/pdthost.exe \
            $tools/pdt.exe $tools/pdtbridge.exe $tools/THIRD-PARTY-NOTICES; do
    [ -f "$dist/$file" ] || { echo "build-msi: $dist/$file missing (build and install the presets)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
fi
# Text for Notepad: CRLF line ends.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }

# Everything the package takes, staged in the work folder: wixl finds sources
# only by paths relative to the .wxs files.
mkdir -p "$work/docs/examples" "$work/dist/win32" "$work/dist/win64" "$work/dist/$tools"
cp "$root/docs/user-guide.md" "$root/docs/integrator-guide.md" "$root/docs/serve-api.md" "$work/docs/"
cp "$root/docs/examples/host.c" "$work/docs/examples/"
crlf "$root/LICENSE" "$work/docs/LICENSE.txt"
crlf "$dist/$tools/THIRD-PARTY-NOTICES" "$work/docs/THIRD-PARTY-NOTICES.txt"
for file in win32/PDT.dll win32/pdthost.exe win64/PDT.dll win64/pdthost.exe \
            $tools/pdt.exe $tools/pdtbridge.exe; do
    cp "$dist/$file" "$work/dist/$file"
done
cp -r "$root/sdk" "$work/sdk"
# wixl-heat names each folder with a random Id (and wixl derives the
# components' GUIDs from it): the Ids become SdkDir1, SdkDir2... in the order
# of the sorted files.
(cd "$work" && find sdk -type f | LC_ALL=C sort) |
    wixl-heat --prefix sdk/ --directory-ref SdkDir --component-group SdkFiles --var var.Sdk |
    awk '{ while (match($0, /"dir[0-9A-F]+"/)) {
               id = substr($0, RSTART + 1, RLENGTH - 2)
               if (!(id in name)) name[id] = "SdkDir" (++n)
               $0 = substr($0, 1, RSTART) name[id] substr($0, RSTART + RLENGTH - 1)
           }
           print }' >"$work/sdk-files.wxs"
cp "$here/zebex-pdt.wxs" "$work/"
find "$work" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# code LABEL: a GUID from the version, the width and every staged file (name
# and bytes), the form of a name-based UUID (version 5, RFC 4122 variant).
code() {
    (cd "$work" && { echo "$1 $version $arch"; find . -type f | LC_ALL=C sort | xargs -d '\n' sha256sum; }) |
        sha256sum | sed -E 's/^(.{8})(.{4}).(.{3}).(.{3})(.{12}).*/\1-\2-5\3-8\4-\5/' | tr a-f A-F
}
product_code=$(code product)
package_code=$(code package)

mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
(cd "$work" && TZ=UTC wixl --arch "$arch" -D Version="$version" -D Arch="$arch" \
     -D ProductCode="$product_code" -D Dist=dist -D Docs=docs -D Sdk=sdk \
     -o "$out" zebex-pdt.wxs sdk-files.wxs)

upgrade_code=$(msiinfo export "$out" Property | tr -d '\r' | awk -F'\t' '$1 == "UpgradeCode" {print $2}')
query() { msibuild "$out" -q "$1" >/dev/null || { echo "build-msi: failed: $1" >&2; exit 1; }; }
query "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'"
query "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('$upgrade_code', '$version', 512, 'WIX_UPGRADE_DETECTED')"
query "UPDATE InstallExecuteSequence SET Sequence = 1401 WHERE Action = 'RemoveExistingProducts'"
query "UPDATE Property SET Value = 'AUTOSTART;BRIDGE_PORT;INSTALLDIR;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' WHERE Property = 'SecureCustomProperties'"
/usr/bin/python3 "$here/msi-summary.py" "$out" "{$package_code}" "$SOURCE_DATE_EPOCH"

# What the fixes must have left (each table read whole: grep -q stopping early
# would fail the pipe).
table() { msiinfo export "$out" "$1" | tr -d '\r'; }
grep -qxP "\Q$upgrade_code\E\t\t\Q$version\E\t\t512\t\tWIX_UPGRADE_DETECTED" <<<"$(table Upgrade)" ||
    { echo "build-msi: the Upgrade table was not mended" >&2; exit 1; }
grep -qxP 'RemoveExistingProducts\t\t1401' <<<"$(table InstallExecuteSequence)" ||
    { echo "build-msi: RemoveExistingProducts was not moved" >&2; exit 1; }
grep -qP '^SecureCustomProperties\tAUTOSTART;BRIDGE_PORT;' <<<"$(table Property)" ||
    { echo "build-msi: SecureCustomProperties was not set" >&2; exit 1; }
# A launch condition is refused only when its text is the expression alone.
if grep -qP '^\s|\s$' <<<"$(table LaunchCondition | tail -n +4 | cut -f1)"; then
    echo "build-msi: a launch condition holds a line break or leading or trailing blanks" >&2; exit 1
fi
grep -qx "Revision number (UUID): {$package_code}" <<<"$(msiinfo suminfo "$out")" ||
    { echo "build-msi: the package code was not set" >&2; exit 1; }
echo "build-msi: $out"
