#!/usr/bin/env python3
"""The shape of tools/pdt, read from its #include lines.

  check-pdt-layout.py TOOLS_PDT            checks, exit 1 on a breach
  check-pdt-layout.py TOOLS_PDT --graph    also prints the graphs
  check-pdt-layout.py TOOLS_PDT --dot      the component graph for Graphviz

A unit is a header with its .cpp (and the per-system files named after it,
such as posix/console_posix.cpp for console.h); a component is a folder of
units: lib/text, lib/download, lib/output, lib/options, lib/console, lib (its
own files), serve, commands, and main.cpp. Checked:
  - no include cycle between units, and none between components;
  - the library (lib/) includes neither the service (serve/) nor a command;
  - no header of the library or the service includes the option parser
    (lib/options/) or a command;
  - no #if on the system (_WIN32, __linux__ ...) outside posix/ and win32/.
"""
import os
import re
import sys

SYSTEM_FOLDERS = ("posix", "win32")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_IF = re.compile(
    r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|WIN32|__linux__|__unix__|__APPLE__|"
    r"_MSC_VER|__MINGW32__|__MINGW64__|__CYGWIN__|_POSIX_VERSION|__FreeBSD__)\b")


def sources(root):
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def unit_of(path):
    """lib/console/posix/console_posix.cpp -> lib/console/console."""
    parts = path.split("/")
    stem = os.path.splitext(parts[-1])[0]
    folders = parts[:-1]
    if folders and folders[-1] in SYSTEM_FOLDERS:
        system = folders.pop()
        if stem.endswith("_" + system):
            stem = stem[: -len(system) - 1]
    return "/".join(folders + [stem])


def component_of(path):
    parts = [p for p in path.split("/")[:-1] if p not in SYSTEM_FOLDERS]
    if not parts:
        return "main"
    if parts[0] == "lib":
        return "/".join(parts[:2])
    return parts[0]


def resolve(root, path, target):
    """The tools/pdt path of an include, or None for one outside tools/pdt."""
    for base in ("", os.path.dirname(path)):
        candidate = os.path.normpath(os.path.join(base, target)).replace(os.sep, "/")
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def cycles(edges):
    """The strongly connected components with more than one node (Tarjan)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    root = argv[1]
    problems = []
    includes = {}  # file -> the tools/pdt files it includes
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8") as source:
            lines = source.read().splitlines()
        includes[path] = []
        in_system_folder = any(p in SYSTEM_FOLDERS for p in path.split("/")[:-1])
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if match:
                target = resolve(root, path, match.group(1))
                if target:
                    includes[path].append(target)
            if not in_system_folder and SYSTEM_IF.match(line):
                problems.append(f"{path}:{number}: a system #if outside posix/ and win32/: "
                                f"{line.strip()}")

    unit_edges, component_edges = {}, {}
    for path, targets in includes.items():
        unit, component = unit_of(path), component_of(path)
        unit_edges.setdefault(unit, set())
        component_edges.setdefault(component, set())
        for target in targets:
            if unit_of(target) != unit:
                unit_edges[unit].add(unit_of(target))
            if component_of(target) != component:
                component_edges[component].add(component_of(target))
            library = path.startswith("lib/")
            if library and target.startswith(("serve/", "commands/")):
                problems.append(f"{path}: the library includes {target}")
            header = path.endswith(".h") and (library or path.startswith("serve/"))
            if (header and not path.startswith("lib/options/")
                    and target.startswith(("lib/options/", "commands/"))):
                problems.append(f"{path}: a library header includes {target} "
                                "(the option parser or a command)")

    for group in cycles(unit_edges):
        problems.append("an include cycle between units: " + " -> ".join(group))
    for group in cycles(component_edges):
        problems.append("an include cycle between components: " + " -> ".join(group))

    if "--dot" in argv:
        print("digraph pdt {")
        for component in sorted(component_edges):
            for target in sorted(component_edges[component]):
                print(f'  "{component}" -> "{target}";')
        print("}")
    elif "--graph" in argv:
        print("components:")
        for component in sorted(component_edges):
            print(f"  {component} -> {', '.join(sorted(component_edges[component])) or '-'}")
        print("units:")
        for unit in sorted(unit_edges):
            print(f"  {unit} -> {', '.join(sorted(unit_edges[unit])) or '-'}")

    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        return 1
    if "--dot" not in argv:
        print(f"ok: {len(includes)} files, {len(unit_edges)} units, "
              f"{len(component_edges)} components, no cycle, no breach")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
