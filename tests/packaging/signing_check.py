#!/usr/bin/env python3
"""Checks the Authenticode signature of a built Windows program, on the host.

  signing_check.py signed SIGNED UNSIGNED ROOT
      osslsigncode verifies SIGNED against the root certificate ROOT; SIGNED
      has a certificate table, the right PE checksum, and exactly the
      resources of UNSIGNED (manifest, version, icons, dialogs, strings).
  signing_check.py unsigned EXE
      EXE has no certificate table.
Exits 0 when every check holds, 1 with one line per failed check otherwise.
"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_check  # noqa: E402

SECURITY_DIRECTORY = 4


def header_fields(data):
    """(offset of the CheckSum field, (offset, size) of the certificate table)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        raise pe_check.PeError("not a PE executable")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}[magic]
    return optional + 64, struct.unpack_from("<II", data, directories + 8 * SECURITY_DIRECTORY)


def pe_checksum(data, checksum_at):
    """The checksum the loader computes: the file's 16-bit words, the CheckSum
    field taken as 0, summed with end-around carry, plus the file's length."""
    padded = data + b"\0" * (len(data) % 2)
    words = struct.unpack("<%dH" % (len(padded) // 2), padded)
    total = sum(words) - sum(struct.unpack_from("<HH", data, checksum_at))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def check_signed(signed_path, unsigned_path, root):
    problems = []
    verify = subprocess.run(["osslsigncode", "verify", "-CAfile", root, "-in", signed_path],
                            capture_output=True, text=True)
    if verify.returncode != 0 or "Signature verification: ok" not in verify.stdout:
        problems.append("osslsigncode does not verify it:\n" + verify.stdout + verify.stderr)
    with open(signed_path, "rb") as f:
        signed = f.read()
    with open(unsigned_path, "rb") as f:
        unsigned = f.read()
    checksum_at, (table, size) = header_fields(signed)
    if table == 0 or size == 0 or table + size > len(signed):
        problems.append("no certificate table inside the file")
    stored = struct.unpack_from("<I", signed, checksum_at)[0]
    if stored != pe_checksum(signed, checksum_at):
        problems.append("checksum field 0x%08x, the file's checksum 0x%08x" % (stored, pe_checksum(signed, checksum_at)))
    if pe_check.resources(signed) != pe_check.resources(unsigned):
        problems.append("its resources differ from the unsigned program's")
    return problems


def check_unsigned(path):
    with open(path, "rb") as f:
        data = f.read()
    _, (table, size) = header_fields(data)
    return ["has a certificate table (0x%x, %d bytes)" % (table, size)] if table or size else []


def main(argv):
    if len(argv) == 5 and argv[1] == "signed":
        path, problems = argv[2], check_signed(argv[2], argv[3], argv[4])
    elif len(argv) == 3 and argv[1] == "unsigned":
        path, problems = argv[2], check_unsigned(argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 64
    for p in problems:
        print("%s: %s" % (path, p))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
