#!/usr/bin/python3
"""msi-summary.py MSI PACKAGE_CODE EPOCH

Sets what wixl and msibuild draw at random or take from the clock in the
package's summary information (the stream \\x05SummaryInformation of the
compound file), in place: the package code (PID_REVNUMBER, a GUID in braces,
the same length as the one it replaces) and the times it was made and last
saved (PID_CREATE_DTM, PID_LASTSAVE_DTM), as EPOCH in seconds (the release's
SOURCE_DATE_EPOCH). build-msi.sh runs it last, after every change msibuild
makes, since each of those saves the package anew. Needs Debian's
python3-olefile.
"""
import re
import struct
import sys

import olefile

STREAM = "\x05SummaryInformation"
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 0x1E, 0x40
# 100-nanosecond intervals between 1601-01-01 and 1970-01-01, both UTC.
FILETIME_1970 = 116444736000000000


def patch(data, package_code, epoch):
    data = bytearray(data)
    # The stream's header (28 bytes), then the first section's FMTID and offset.
    (section,) = struct.unpack_from("<I", data, 28 + 16)
    _, count = struct.unpack_from("<II", data, section)
    done = set()
    for i in range(count):
        pid, offset = struct.unpack_from("<II", data, section + 8 + 8 * i)
        at = section + offset
        (kind,) = struct.unpack_from("<H", data, at)
        if pid == PID_REVNUMBER and kind == VT_LPSTR:
            (size,) = struct.unpack_from("<I", data, at + 4)
            old = bytes(data[at + 8:at + 8 + size]).rstrip(b"\0")
            new = package_code.encode("ascii")
            if len(new) != len(old):
                sys.exit("msi-summary: the package code %r is not as long as %r" % (new, old))
            data[at + 8:at + 8 + len(new)] = new
            done.add(pid)
        elif pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM) and kind == VT_FILETIME:
            struct.pack_into("<Q", data, at + 4, FILETIME_1970 + epoch * 10_000_000)
            done.add(pid)
    missing = {PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM} - done
    if missing:
        sys.exit("msi-summary: no property %s in the summary information" % sorted(missing))
    return bytes(data)


def main(argv):
    if len(argv) != 3 or not re.fullmatch(r"\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}", argv[1]):
        sys.exit(__doc__)
    path, package_code, epoch = argv[0], argv[1], int(argv[2])
    ole = olefile.OleFileIO(path, write_mode=True)
    try:
        ole.write_stream(STREAM, patch(ole.openstream(STREAM).read(), package_code, epoch))
    finally:
        ole.close()


if __name__ == "__main__":
    main(sys.argv[1:])
