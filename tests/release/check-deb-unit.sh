#!/usr/bin/env bash
# check-deb-unit.sh BUILD_DIR DIST_DIR
# Builds the Debian package from this build (installed into a scratch DESTDIR),
# unpacks it, and has systemd-analyze verify the bridge's user unit
# pdt-serve@.service as the instance pdt-serve@ttyUSB0.service, with its
# ExecStart pointed at the unpacked pdt (the machine need not have the package
# installed), alone and with the drop-in that `pdt serve --install` writes for
# the instance's download options (a path with a space, '%' and '$' among
# them). Any word from verify is a failure: it reports a misspelt key or a bad
# value only as a warning.
set -euo pipefail
build=$1 dist=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

DESTDIR=$scratch/install cmake --install "$build" >"$scratch/install.log" 2>&1 \
    || { cat "$scratch/install.log"; exit 1; }
bash "$root/scripts/package.sh" deb "$scratch/install$dist/pdt" "$scratch/release" >/dev/null
dpkg-deb -x "$scratch"/release/pdt_*_amd64.deb "$scratch/tree"
unit=$scratch/tree/usr/lib/systemd/user/pdt-serve@.service
[ -f "$unit" ] || { echo "FAIL: the package has no usr/lib/systemd/user/pdt-serve@.service"; exit 1; }
grep -qx 'ExecStart=/usr/bin/pdt serve /dev/%I' "$unit" ||
    { echo "FAIL: ExecStart is not pdt serve /dev/%I:"; grep ExecStart "$unit"; exit 1; }

mkdir -p "$scratch/units" "$scratch/runtime" "$scratch/config"
chmod 700 "$scratch/runtime"
sed "s|^ExecStart=/usr/bin/pdt |ExecStart=$scratch/tree/usr/bin/pdt |" "$unit" \
    >"$scratch/units/pdt-serve@ttyUSB0.service"
verify() {
    local status=0 said
    said=$(cd "$scratch/units" && XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config \
           systemd-analyze --user verify --man=no ./pdt-serve@ttyUSB0.service 2>&1) || status=$?
    if [ $status != 0 ] || [ -n "$said" ]; then
        echo "FAIL: systemd-analyze verify $1 (exit code $status):"
        echo "$said"
        exit 1
    fi
    echo "ok: pdt-serve@ttyUSB0.service verifies $1"
}
verify alone
ini="$scratch/the shop's 100% \$ settings.ini"
printf '[PDT]\nc_CountFldNum=3\n' >"$ini"
XDG_CONFIG_HOME=$scratch/config "$scratch/tree/usr/bin/pdt" serve --install /dev/ttyUSB0 \
    --quantity-field 3 --ini "$ini" >"$scratch/install.log" 2>&1 ||
    { echo "FAIL: pdt serve --install:"; cat "$scratch/install.log"; exit 1; }
dropin=$scratch/config/systemd/user/pdt-serve@ttyUSB0.service.d/options.conf
grep -qF -- '--quantity-field=3' "$dropin" ||
    { echo "FAIL: no options in the drop-in:"; cat "$dropin"; exit 1; }
verify "with the drop-in of pdt serve --install"
