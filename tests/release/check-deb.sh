#!/usr/bin/env bash
# check-deb.sh BUILD_DIR DIST_DIR VERSION
# Builds the Debian package of pdt from this build (installed stripped into a
# scratch DESTDIR), installs it with dpkg -i, checks /usr/bin/pdt --version,
# pdt demo, the man page, the bash completion and the bridge's systemd user
# unit (tests/release/check-deb-unit.sh verifies it), and removes the package
# again, leaving the machine as it was. Needs root (CI runs as root); skipped
# (77) without it, or when a package named pdt or a /usr/bin/pdt is already
# there, which the test must not replace.
set -euo pipefail
build=$1 dist=$2 version=$3
root=$(cd "$(dirname "$0")/../.." && pwd)

if [ "$(id -u)" != 0 ]; then echo "skipped: dpkg -i needs root"; exit 77; fi
if dpkg-query -W -f='${Status}' pdt 2>/dev/null | grep -q installed || [ -e /usr/bin/pdt ]; then
    echo "skipped: a pdt is installed on this machine already"; exit 77
fi

scratch=$(mktemp -d)
installed=0
cleanup() {
    if [ $installed = 1 ]; then dpkg -r pdt >/dev/null || echo "FAIL: dpkg -r pdt"; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

DESTDIR=$scratch/install cmake --install "$build" >"$scratch/install.log" 2>&1 \
    || { cat "$scratch/install.log"; exit 1; }
bash "$root/scripts/package.sh" deb "$scratch/install$dist/pdt" "$scratch/release"
deb=$scratch/release/pdt_${version}_amd64.deb
[ -f "$deb" ] || { echo "FAIL: no $deb"; exit 1; }

dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }
installed=1

first=$(/usr/bin/pdt --version | head -1)
[ "$first" = "pdt $version" ] && echo "ok: $first" || fail "pdt --version says '$first'"

if (cd "$scratch" && pdt demo >"$scratch/demo.out" 2>"$scratch/demo.err"); then
    echo "ok: pdt demo printed $(wc -l <"$scratch/demo.out") lines"
else
    fail "pdt demo failed:"; cat "$scratch/demo.err"
fi

page=$(man -P cat pdt 2>/dev/null | head -20 || true)
grep -q "pdt - download the records" <<<"$page" && echo "ok: man pdt" || fail "man pdt: $page"
grep -qi "dialout" <(man -P cat pdt 2>/dev/null) || fail "man pdt says nothing of the dialout group"
grep -q dialout /usr/share/doc/pdt/README.Debian || fail "README.Debian says nothing of dialout"
[ -f /usr/lib/systemd/user/pdt-serve@.service ] && echo "ok: the bridge's user unit" ||
    fail "no /usr/lib/systemd/user/pdt-serve@.service"

words=$(bash -c 'source /usr/share/bash-completion/completions/pdt
                 COMP_WORDS=(pdt re); COMP_CWORD=1; _pdt; echo "${COMPREPLY[*]}"')
[ "$words" = receive ] && echo "ok: completion of 'pdt re' is receive" || fail "completion gave '$words'"

dpkg -r pdt >/dev/null && installed=0
if [ -e /usr/bin/pdt ] || dpkg-query -W -f='${Status}' pdt 2>/dev/null | grep -q ' installed'; then
    fail "pdt is still installed after dpkg -r"
else
    echo "ok: removed again"
fi
exit $status
