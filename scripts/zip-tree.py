#!/usr/bin/env python3
"""zip-tree.py OUT.zip FOLDER

The folder as a zip archive whose bytes depend on the files' names and
contents only: FOLDER itself is the one top entry (its name), the entries are
in byte order of their paths, every entry has the time SOURCE_DATE_EPOCH
(else 1980-01-01, the earliest a zip can hold), files are 0644, or 0755 when
executable by their owner, folders 0755, and nothing else of the file system
(owner, access time, extra fields) goes in. The compression is zlib's,
level 9.
"""
import os
import stat
import sys
import time
import zipfile

EARLIEST = 315532800  # 1980-01-01T00:00:00Z


def entries(folder):
    base = os.path.basename(os.path.normpath(folder))
    found = [(base + "/", folder)]
    for parent, dirs, files in os.walk(folder):
        rel = os.path.relpath(parent, folder)
        prefix = base + "/" if rel == "." else base + "/" + rel.replace(os.sep, "/") + "/"
        for name in dirs:
            found.append((prefix + name + "/", os.path.join(parent, name)))
        for name in files:
            found.append((prefix + name, os.path.join(parent, name)))
    return sorted(found, key=lambda e: e[0].encode("utf-8"))


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    out, folder = argv
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", EARLIEST)), EARLIEST)
    when = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(out, "w") as archive:
        for name, path in entries(folder):
            info = zipfile.ZipInfo(name, date_time=when)
            info.create_system = 3  # Unix: the modes below are read
            if name.endswith("/"):
                info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
                archive.writestr(info, b"")
                continue
            mode = 0o755 if os.stat(path).st_mode & stat.S_IXUSR else 0o644
            info.external_attr = (stat.S_IFREG | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)


if __name__ == "__main__":
    main(sys.argv[1:])
