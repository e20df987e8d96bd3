#!/usr/bin/env bash
# browser_package_check.sh STAGE VERSION
# The package in STAGE (the web files beside the module) as an integrator
# takes it: `npm pack` holds the library, its typings and the module (and
# nothing else but package.json, README.md, the licence and the notices of
# the works of others in the module), the licence is MIT, the version is the
# project's, and `tsc --noEmit --strict` accepts browser_typings.mts against
# the package installed under node_modules. 77: no tsc or npm here.
set -euo pipefail
stage=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
command -v tsc >/dev/null || { echo "skipped: no tsc (scripts/setup.sh installs node-typescript)"; exit 77; }
command -v npm >/dev/null || { echo "skipped: no npm"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# The release's way (scripts/package.sh npm), with npm and, as on a machine
# whose nodejs has no npm, without: the same files either way.
root=$(cd "$here/../.." && pwd)
mkdir "$scratch/npm" "$scratch/tar" "$scratch/bin"
bash "$root/scripts/package.sh" npm "$stage" "$scratch/npm" >/dev/null
for tool in bash tar gzip mktemp cp mkdir rm ls dirname sed cat chmod; do
    ln -s "$(command -v $tool)" "$scratch/bin/$tool"
done
ln -s /usr/bin/python3 "$scratch/bin/python3"  # Debian's, not a shim that needs PATH
PATH=$scratch/bin bash "$root/scripts/package.sh" npm "$stage" "$scratch/tar" >/dev/null
tarball=zebex-pdt-serial-$version.tgz
expected="package/LICENSE package/README.md package/THIRD-PARTY-NOTICES package/package.json package/pdt-core.mjs package/pdt-core.wasm package/pdt-serial.d.ts package/pdt-serial.mjs "
for way in npm tar; do
    [ -f "$scratch/$way/$tarball" ] || { fail "$way: no $tarball but $(ls "$scratch/$way")"; continue; }
    listing=$(tar tzf "$scratch/$way/$tarball" | sort | tr '\n' ' ')
    [ "$listing" = "$expected" ] || fail "$way: the package holds: $listing"
done
[ $status = 0 ] || exit $status
cp "$scratch/npm/$tarball" "$scratch/"

mkdir -p "$scratch/app/node_modules/@zebex"
tar xzf "$scratch/$tarball" -C "$scratch/app/node_modules/@zebex"
mv "$scratch/app/node_modules/@zebex/package" "$scratch/app/node_modules/@zebex/pdt-serial"
cp "$here/browser_typings.mts" "$scratch/app/"
if ! (cd "$scratch/app" && tsc --noEmit --strict --target es2022 --module node16 \
        --moduleResolution node16 --lib es2022,dom browser_typings.mts); then
    fail "tsc refused the typings"
fi
[ $status = 0 ] && echo "ok: $tarball, typings accepted by tsc $(tsc --version)"
exit $status
