#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need.
# Idempotent and quick when everything is already there: it asks dpkg first
# and runs apt-get only for what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ make
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 wine32:i386
  xvfb xauth x11-utils
  gcc-multilib g++-multilib
  imagemagick
  clang libclang-rt-14-dev
  libbenchmark-dev googletest
  time
  help2man mono-mcs man-db gdb
  locales
  dpkg-dev pkgconf chromium chromium-driver python3-selenium
  wixl msitools systemd
  python3-serial
  libxlsxwriter-dev gnumeric python3-openpyxl
  emscripten node-typescript python3-websockets
  libz-mingw-w64-dev lintian python3-olefile
)

sudo_() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_ dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$st" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_ apt-get update -qq
  sudo_ env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
elif [ -n "${need_update:-}" ]; then
  sudo_ apt-get update -qq
fi
echo "setup: all build and test packages present"

# Sources from Debian's source packages, at the versions of this Debian
# release, into third_party/ (not kept in git), each fetched once:
#
# - cpp-httplib for pdt serve on both systems. Debian ships it for Linux only,
#   as a split shared library; its source package holds the one header that
#   both gcc and mingw compile.
# - libxlsxwriter for pdt.exe's XLSX. Debian ships it for Linux only (pdt
#   links libxlsxwriter-dev's); the mingw presets build its C sources as a
#   static library (tools/pdt/lib/output/win32/), with the zlib for mingw of
#   libz-mingw-w64-dev.
#
# They are fetched the Debian way: a deb-src entry for each Debian archive
# this machine's apt already uses, in a scratch apt configuration, then
# apt-get source (Debian's patches applied). Each folder keeps the source
# package's debian/copyright, which the release's notices quote.
third_party="$(cd "$(dirname "$0")/.." && pwd)/third_party"
httplib_version=0.11.4+ds-1+deb12u1
xlsxwriter_version=1.1.4-2
scratch=
apt_scratch=()
# fetch_source PACKAGE VERSION: the unpacked source package in
# $scratch/PACKAGE-*/ (the scratch apt configuration made at the first call).
fetch_source() {
  if [ -z "$scratch" ]; then
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/parts" "$scratch/lists/partial"
    # The deb entries of this release's suites (codename, -updates, -security)
    # in either format, as deb-src; other vendors' lists are left out.
  python3 - "$scratch/parts/debian-src.sources" <<'PY'
import glob, re, sys
codename = ''
for line in open('/etc/os-release', encoding='utf-8'):
    if line.startswith('VERSION_CODENAME='):
        codename = line.split('=', 1)[1].strip().strip('"')
suite = re.compile(r'^' + re.escape(codename) + r'(-[a-z]+)?$')
stanzas = []
for path in glob.glob('/etc/apt/sources.list.d/*.sources'):
    for block in re.split(r'\n\s*\n', open(path, encoding='utf-8').read()):
        fields = {}
        for line in block.splitlines():
            if line.startswith('#') or ':' not in line or line[0].isspace():
                continue
            key, value = line.split(':', 1)
            fields[key.strip().lower()] = value.strip()
        suites = [s for s in fields.get('suites', '').split() if suite.match(s)]
        if ('deb' in fields.get('types', '').split() and suites and
                fields.get('enabled', 'yes').lower() != 'no'):
            stanza = ['Types: deb-src', 'URIs: ' + fields['uris'], 'Suites: ' + ' '.join(suites),
                      'Components: ' + fields.get('components', 'main')]
            if 'signed-by' in fields:
                stanza.append('Signed-By: ' + fields['signed-by'])
            stanzas.append('\n'.join(stanza))
for path in ['/etc/apt/sources.list'] + glob.glob('/etc/apt/sources.list.d/*.list'):
    try:
        lines = open(path, encoding='utf-8').read().splitlines()
    except OSError:
        continue
    for line in lines:
        m = re.match(r'^deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.+)$', line.strip())
        if m and suite.match(m.group(3)):
            stanza = ['Types: deb-src', 'URIs: ' + m.group(2), 'Suites: ' + m.group(3),
                      'Components: ' + m.group(4)]
            signed = re.search(r'signed-by=(\S+?)[\s\]]', m.group(1) or '')
            if signed:
                stanza.append('Signed-By: ' + signed.group(1))
            stanzas.append('\n'.join(stanza))
if not stanzas:
    sys.exit('setup: no Debian archive for ' + codename + ' in this machine\'s apt sources')
open(sys.argv[1], 'w', encoding='utf-8').write('\n\n'.join(stanzas) + '\n')
PY
    apt_scratch=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$scratch/parts"
                 -o "Dir::State::Lists=$scratch/lists" -o APT::Sandbox::User=root)
    sudo_ apt-get -qq "${apt_scratch[@]}" update
  fi
  echo "setup: fetching the source of $1 $2"
  (cd "$scratch" && sudo_ apt-get -qq "${apt_scratch[@]}" source "$1=$2" >/dev/null)
}

httplib_dir=$third_party/cpp-httplib
if [ "$(cat "$httplib_dir/VERSION" 2>/dev/null)" != "$httplib_version" ] || [ ! -f "$httplib_dir/copyright" ]; then
  fetch_source cpp-httplib "$httplib_version"
  rm -rf "$httplib_dir"
  mkdir -p "$httplib_dir"
  cp "$scratch"/cpp-httplib-*/httplib.h "$scratch"/cpp-httplib-*/LICENSE "$httplib_dir/"
  cp "$scratch"/cpp-httplib-*/debian/copyright "$httplib_dir/copyright"
  echo "$httplib_version" > "$httplib_dir/VERSION"
fi
echo "setup: cpp-httplib $httplib_version in third_party/cpp-httplib"

xlsxwriter_dir=$third_party/libxlsxwriter
if [ "$(cat "$xlsxwriter_dir/VERSION" 2>/dev/null)" != "$xlsxwriter_version" ]; then
  fetch_source libxlsxwriter "$xlsxwriter_version"
  rm -rf "$xlsxwriter_dir"
  mkdir -p "$xlsxwriter_dir"
  source=$(ls -d "$scratch"/libxlsxwriter-*/)
  cp -r "$source/include" "$source/src" "$source/third_party" "$source/License.txt" "$xlsxwriter_dir/"
  cp "$source/debian/copyright" "$xlsxwriter_dir/copyright"
  echo "$xlsxwriter_version" > "$xlsxwriter_dir/VERSION"
fi
echo "setup: libxlsxwriter $xlsxwriter_version in third_party/libxlsxwriter"
