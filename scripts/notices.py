#!/usr/bin/env python3
"""The notices of the works of others that a release package carries.

  notices.py write KIND OUT       THIRD-PARTY-NOTICES for the packages of KIND:
                                  windows (the zip and the MSIs), linux (the
                                  .deb), web (the npm package and the web zip)
  notices.py check KIND MAP...    fails when a link map (GNU ld's -Map) or a
                                  list of the files a link read (wasm-ld's
                                  --trace) names a library that KIND's notices
                                  do not cover, or one no rule below knows

Each notice quotes its licence from the build machine, never from a text
kept here: the copyright file of the Debian package the library comes from
(/usr/share/doc/PACKAGE/copyright), or the licence file of the Debian source
package that scripts/setup.sh fetched into third_party/. From a
machine-readable copyright file (DEP-5) with many parts, only the paragraphs
of the parts that are linked are quoted, with the licences they name.

A library a binary links is seen in its link map (cmake/PdtNotices.cmake:
--Map), so what is linked statically counts as well as what is loaded at run
time, and is known by the Debian package that owns it (dpkg -S); a
header-only library compiled into one of the project's own archives (cpp-
httplib in libpdt_serve.a) is seen through that archive. Every input of a
link that lies outside the build tree must belong to a component below,
else the check fails: a new library needs its notice here before it ships.
"""
import fnmatch
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def debian_version(package):
    try:
        # One line per architecture installed (zlib1g:amd64 and :i386): the same version.
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}\n", package], check=True,
                              capture_output=True, text=True).stdout.split("\n")[0].strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def third_party_version(folder):
    try:
        with open(os.path.join(ROOT, "third_party", folder, "VERSION"), encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return ""


class Component:
    """A work of others: its licence text's origin and the link inputs it is."""

    def __init__(self, name, used, text, origin, packages=(), paths=(), parts=None):
        self.name = name        # the heading the check looks for
        self.used = used        # where the package uses it
        self.text = text        # the file that holds its licence
        self.origin = origin    # () -> "Debian package ... VERSION"
        # The link inputs that are it: the Debian packages owning them
        # (dpkg -S, without the architecture), or their paths.
        self.packages = [re.compile(p) for p in packages]
        self.paths = [re.compile(p) for p in paths]
        self.parts = parts      # DEP-5: the Files patterns to quote, or all


def deb(package):
    return lambda: "the Debian package %s %s" % (package, debian_version(package))


def source(folder, package):
    return lambda: "the Debian source package %s %s (third_party/%s)" % (
        package, third_party_version(folder), folder)


# Each component's packages (matched whole) and paths (searched), and the
# components of each kind in the order the notices list them. The project's
# own archives and objects (in the build tree) need no rule, except where a
# work of others is compiled into them.
HTTPLIB = Component(
    "cpp-httplib", "the HTTP server of the web bridge (pdt serve), compiled in",
    "third_party/cpp-httplib/LICENSE", source("cpp-httplib", "cpp-httplib"),
    paths=[r"(^|/)libpdt_serve\.a$"])
GCC_MINGW = Component(
    "GCC runtime libraries (libgcc, libstdc++)",
    "linked statically into every .exe and .dll (C++ runtime, exceptions, threads' glue)",
    "/usr/share/doc/gcc-mingw-w64-base/copyright", deb("gcc-mingw-w64-base"),
    packages=[r"(gcc|g\+\+)-mingw-w64-(x86-64|i686)-(posix|win32)(-runtime)?"])
ZLIB_MINGW = Component(
    "zlib", "the XLSX files' compression, linked statically into pdt.exe",
    "/usr/share/doc/libz-mingw-w64-dev/copyright", deb("libz-mingw-w64-dev"),
    packages=[r"libz-mingw-w64-dev"])
MINGW = Component(
    "mingw-w64 runtime (CRT, winpthreads, import libraries)",
    "linked statically into every .exe and .dll (C runtime start-up and helpers, POSIX threads)",
    "/usr/share/doc/mingw-w64-common/copyright", deb("mingw-w64-common"),
    packages=[r"mingw-w64-(x86-64|i686)-dev"],
    parts=["*", "mingw-w64-crt/*", "mingw-w64-libraries/winpthreads/*"])
XLSXWRITER_MINGW = Component(
    "libxlsxwriter (with its minizip, tmpfileplus and md5)",
    "writes XLSX in pdt.exe, built from its Debian source and linked statically",
    "third_party/libxlsxwriter/License.txt", source("libxlsxwriter", "libxlsxwriter"),
    paths=[r"(^|/)libpdt_xlsxwriter\.a$"])
XLSXWRITER = Component(
    "libxlsxwriter", "writes XLSX in pdt (the shared library of the package libxlsxwriter4)",
    "/usr/share/doc/libxlsxwriter4/copyright", deb("libxlsxwriter4"),
    packages=[r"libxlsxwriter(-dev|\d+)"])
ZLIB = Component(
    "zlib", "compression (the shared library of the package zlib1g)",
    "/usr/share/doc/zlib1g/copyright", deb("zlib1g"), packages=[r"zlib1g(-dev)?"])
GCC = Component(
    "GCC runtime libraries (libgcc, libstdc++)",
    "the C++ runtime (the shared libraries of libstdc++6 and libgcc-s1, and GCC's start-up objects)",
    "/usr/share/doc/gcc-12-base/copyright", deb("gcc-12-base"),
    packages=[r"lib(32|x32|64)?(gcc|stdc\+\+)(-s1|-\d+-dev|6)", r"gcc-\d+-base"])
GLIBC = Component(
    "GNU C Library", "the C library (the shared libraries of libc6 and its start-up objects)",
    "/usr/share/doc/libc6/copyright", deb("libc6"),
    packages=[r"libc6(-dev)?(-i386|-amd64|-x32)?"])
EMSCRIPTEN = Component(
    "Emscripten runtime (libc from musl, libc++, libc++abi, compiler-rt, dlmalloc, JavaScript glue)",
    "compiled into the WebAssembly module pdt-core.wasm and its loader pdt-core.mjs",
    "/usr/share/doc/emscripten/copyright", deb("emscripten"),
    # Its cache holds libraries built from its sources at their first use,
    # which no package owns.
    packages=[r"emscripten"], paths=[r"^/usr/share/emscripten/cache/"],
    parts=["*", "system/lib/*", "src/*"])

KINDS = {
    "windows": ("the Windows files (PDT.dll, pdthost.exe, pdt.exe, pdtbridge.exe; the zip and the MSIs)",
                [HTTPLIB, XLSXWRITER_MINGW, ZLIB_MINGW, GCC_MINGW, MINGW]),
    "linux": ("pdt for Debian (the .deb)", [HTTPLIB, XLSXWRITER, ZLIB, GCC, GLIBC]),
    "web": ("the Web Serial library and page (the npm package and the web zip)", [EMSCRIPTEN]),
}
# Rules for inputs of any kind, first match wins (a kind's file must name the
# component); ZLIB_MINGW before MINGW, whose folder holds libz.a too.
RULES = [HTTPLIB, XLSXWRITER_MINGW, ZLIB_MINGW, GCC_MINGW, MINGW, XLSXWRITER, ZLIB, GCC, GLIBC,
         EMSCRIPTEN]


# --- DEP-5 -----------------------------------------------------------------

def paragraphs(text):
    return [p for p in re.split(r"\n[ \t]*\n", text.strip("\n")) if p.strip()]


def fields(paragraph):
    result, key = {}, None
    for line in paragraph.splitlines():
        if line[:1] in (" ", "\t") and key:
            result[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            key = key.strip().lower()
            result[key] = value.strip()
    return result


def licence_names(expression):
    """"Expat or NCSA~Mozilla" -> {"Expat", "NCSA~Mozilla"}."""
    first = expression.split("\n", 1)[0]
    names = re.split(r"\s+(?:and|or)\s+|[(),]", first)
    return {n.strip() for n in names if n.strip() and not n.strip().startswith("with")}


def quote_dep5(text, parts):
    """The header, the Files paragraphs matching `parts`, and the licences they name."""
    chosen, wanted = [], set()
    all_paragraphs = paragraphs(text)
    for index, paragraph in enumerate(all_paragraphs):
        f = fields(paragraph)
        if index == 0 and "format" in f:
            chosen.append(paragraph)
            continue
        if "files" in f:
            files = f["files"].split()
            # "*" is the paragraph of the whole work, not every paragraph.
            if any(name == pattern or (pattern != "*" and fnmatch.fnmatch(name, pattern))
                   for name in files for pattern in parts):
                chosen.append(paragraph)
                wanted |= licence_names(f.get("license", ""))
    for paragraph in all_paragraphs:
        f = fields(paragraph)
        if "files" not in f and "license" in f and licence_names(f["license"]) & wanted:
            chosen.append(paragraph)
    return "\n\n".join(chosen) + "\n"


def licence_text(component):
    path = component.text if os.path.isabs(component.text) else os.path.join(ROOT, component.text)
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as error:
        sys.exit("notices: no licence text for %s: %s (scripts/setup.sh installs or fetches it)" %
                 (component.name, error))
    if component.parts:
        text = quote_dep5(text, component.parts)
    return text.replace("\r\n", "\n").rstrip("\n") + "\n"


def heading(number, component):
    return "%d. %s" % (number, component.name)


def write(kind, out):
    title, components = KINDS[kind]
    rule = "=" * 78
    lines = ["THIRD-PARTY NOTICES", "",
             "The Zebex Z-2030 driver is under the MIT licence: the file LICENSE beside this one.",
             "This package, %s," % title,
             "also holds the works of others below, each under its own licence, quoted from",
             "the copyright file of the Debian package the work was built from.", ""]
    for number, component in enumerate(components, 1):
        lines.append("  " + heading(number, component))
    for number, component in enumerate(components, 1):
        lines += ["", rule, heading(number, component), rule,
                  "Used in: " + component.used,
                  "From: " + component.origin(),
                  "Licence as in: " + component.text +
                  (" (the parts linked: %s)" % ", ".join(component.parts) if component.parts else ""),
                  ""]
        lines.append(licence_text(component).rstrip("\n"))
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


# --- link maps ---------------------------------------------------------------

# Inputs in a link map, on any line: "lib.a(member.o)" for an archive member
# taken (GNU ld's "Archive member included" and memory map, wasm-ld's --Map),
# an absolute path of an object or a shared library (GNU ld's "LOAD path"
# lines). An archive that was read but gave nothing adds nothing.
MEMBER = re.compile(r"([^\s()]+\.a)\(([^()\s]+)\)")
FILE = re.compile(r"(?:^|\s)(/[^\s():]+?\.(?:o|obj|so(?:\.[0-9.]+)?))(?=$|[\s:(])")


def link_inputs(path):
    inputs = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            for m in MEMBER.finditer(line):
                inputs.add(m.group(1))
            for m in FILE.finditer(line):
                inputs.add(m.group(1))
    return {os.path.normpath(i) for i in inputs}


def owners(paths):
    """{path: Debian package} for the paths dpkg knows, under their own name,
    their real one, or the other side of the merged /usr (dpkg lists
    /lib/x86_64-linux-gnu/libc.so.6 where the linker read /usr/lib/...)."""
    names = {}
    for path in paths:
        for name in (path, os.path.realpath(path)):
            names[name] = path
            if name.startswith("/usr/lib"):
                names[name[len("/usr"):]] = path
            elif re.match(r"^/lib", name):
                names["/usr" + name] = path
    found = {}
    if not names:
        return found
    result = subprocess.run(["dpkg-query", "-S"] + sorted(names), capture_output=True, text=True)
    for line in result.stdout.splitlines():
        packages, _, name = line.partition(": ")
        if name in names:
            found.setdefault(names[name], packages.split(",")[0].split(":")[0].strip())
    return found


def component_of(path, package):
    for component in RULES:
        if package and any(p.fullmatch(package) for p in component.packages):
            return component
        if any(p.search(path) for p in component.paths):
            return component
    return None


def check(kind, maps, build_dir):
    _, components = KINDS[kind]
    named = {c.name for c in components}
    build_dir = os.path.realpath(build_dir) if build_dir else None
    problems, seen = [], {}
    for map_path in maps:
        inputs = link_inputs(map_path)
        if not inputs:
            problems.append("%s: no link inputs found (not a link map?)" % map_path)
        package_of = owners([i for i in inputs if os.path.isabs(i)])
        for name in sorted(inputs):
            package = package_of.get(name)
            component = component_of(name, package)
            where = name + (" (Debian package %s)" % package if package else "")
            if component is None:
                real = os.path.realpath(name)
                if not os.path.isabs(name) or (build_dir and real.startswith(build_dir + os.sep)):
                    continue  # the project's own objects and archives
                problems.append("%s links %s, which no notice covers (add it to %s)" %
                                (os.path.basename(map_path), where, os.path.relpath(__file__, ROOT)))
            elif component.name not in named:
                problems.append("%s links %s: %s, which the %s notices do not name" %
                                (os.path.basename(map_path), where, component.name, kind))
            else:
                seen.setdefault(component.name, set()).add(os.path.basename(name))
    for name in sorted(seen):
        print("ok: %s: %s" % (name, " ".join(sorted(seen[name]))))
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


def main(argv):
    if len(argv) >= 3 and argv[0] == "write" and argv[1] in KINDS:
        write(argv[1], argv[2])
        return 0
    if len(argv) >= 3 and argv[0] == "check" and argv[1] in KINDS:
        args = argv[2:]
        build_dir = None
        if args[:1] == ["--build-dir"]:
            build_dir, args = args[1], args[2:]
        return check(argv[1], args, build_dir) if args else 2
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
