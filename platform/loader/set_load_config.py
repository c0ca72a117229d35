#!/usr/bin/env python3
"""Points a linked 32-bit Windows program's load configuration directory at
its _load_config_used structure (symbol __load_config_used), which this
toolchain's linker leaves unset, and updates the PE checksum.

  set_load_config.py EXE

Run right after the link, while the program still has its symbol table (a
strip after this step keeps the directory). Running it again changes nothing.
"""
import struct
import sys

SYMBOL = b"__load_config_used"
LOAD_CONFIG = 10
# The directory size of an x86 image, which every Windows from XP on accepts.
DIRECTORY_SIZE = 64


def fail(message):
    print("set_load_config.py: %s" % message, file=sys.stderr)
    sys.exit(1)


def symbol_rva(data, pe, sections):
    table, count = struct.unpack_from("<II", data, pe + 12)
    if table == 0:
        fail("no symbol table: link without -s and strip after this step")
    strings = table + 18 * count
    i = 0
    while i < count:
        entry = table + 18 * i
        name = data[entry:entry + 8]
        if name[:4] == b"\0\0\0\0":
            offset = struct.unpack_from("<I", name, 4)[0]
            end = data.index(b"\0", strings + offset)
            name = data[strings + offset:end]
        else:
            name = name.rstrip(b"\0")
        value, section, _type, storage, aux = struct.unpack_from("<IhHBB", data, entry + 8)
        if name == SYMBOL and storage == 2 and section > 0:  # external, defined
            return sections[section - 1][0] + value
        i += 1 + aux
    fail("%s not found: the program was not linked with the load configuration" % SYMBOL.decode())


def checksum(data, field):
    total = 0
    words = struct.unpack_from("<%dH" % (len(data) // 2), data)
    for index, word in enumerate(words):
        if index * 2 in (field, field + 2):
            continue
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    if len(data) % 2:
        total += data[-1]
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 64
    with open(argv[1], "rb") as f:
        data = bytearray(f.read())
    if data[:2] != b"MZ":
        fail("%s is not an MZ executable" % argv[1])
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail("%s has no PE signature" % argv[1])
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        fail("%s is not a 32-bit image" % argv[1])
    sections = []
    for i in range(count):
        vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, optional + optional_size + 40 * i + 8)
        sections.append((va, vsize, raw_size, raw))
    rva = symbol_rva(data, pe, sections)
    for va, vsize, raw_size, raw in sections:
        if va <= rva and rva + DIRECTORY_SIZE <= va + min(vsize, raw_size):
            size = struct.unpack_from("<I", data, raw + rva - va)[0]
            break
    else:
        fail("%s lies outside the file's sections" % SYMBOL.decode())
    if size != DIRECTORY_SIZE:
        fail("the structure says it is %d bytes, not %d" % (size, DIRECTORY_SIZE))
    entry = optional + 96 + 8 * LOAD_CONFIG
    present = struct.unpack_from("<II", data, entry)
    if present not in ((0, 0), (rva, DIRECTORY_SIZE)):
        fail("the linker set another load configuration: 0x%x, %d bytes" % present)
    struct.pack_into("<II", data, entry, rva, DIRECTORY_SIZE)
    field = optional + 64
    struct.pack_into("<I", data, field, checksum(data, field))
    with open(argv[1], "r+b") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
