#!/usr/bin/env python3
"""Rewrites a zip or .tar.gz archive in a fixed form, so that the same files
always pack to the same bytes:

  fixed_archive.py ARCHIVE [SOURCE-DIR]

Entries in byte order of their names; every time the release time (the
environment's SOURCE_DATE_EPOCH, else the time of SOURCE-DIR's last commit,
else 1980-01-01); no owners, no extra fields. A zip keeps only what Windows
reads (MS-DOS attributes, deflated data); a tar keeps each entry's permission
bits. The archive is replaced in one rename.
"""
import gzip
import io
import os
import subprocess
import sys
import tarfile
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC, the earliest time a zip holds


def release_time(source):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    if source:
        try:
            done = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"],
                                  capture_output=True, text=True, check=True)
            return int(done.stdout.strip())
        except (OSError, subprocess.CalledProcessError, ValueError):
            pass
    return ZIP_EPOCH


def fixed_zip(path, when):
    stamp = time.gmtime(max(when, ZIP_EPOCH))[:6]
    with zipfile.ZipFile(path) as old:
        entries = sorted((i for i in old.infolist() if not i.is_dir()), key=lambda i: i.filename.encode())
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as new:
            for entry in entries:
                info = zipfile.ZipInfo(entry.filename, date_time=stamp)
                info.create_system = 0
                info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE, as Windows writes
                info.compress_type = zipfile.ZIP_DEFLATED
                new.writestr(info, old.read(entry), compresslevel=9)
    return out.getvalue()


def fixed_tgz(path, when):
    out = io.BytesIO()
    with tarfile.open(path) as old:
        members = sorted(old.getmembers(), key=lambda m: m.name.encode())
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=when, compresslevel=9) as gz, \
                tarfile.open(fileobj=gz, mode="w", format=tarfile.USTAR_FORMAT) as new:
            for m in members:
                info = tarfile.TarInfo(m.name)
                info.type, info.linkname = m.type, m.linkname
                info.mode = m.mode & 0o7777
                info.mtime = when
                info.uid = info.gid = 0
                info.uname = info.gname = ""
                if m.isfile():
                    info.size = m.size
                    new.addfile(info, old.extractfile(m))
                else:
                    new.addfile(info)
    return out.getvalue()


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 64
    path = argv[1]
    when = release_time(argv[2] if len(argv) == 3 else None)
    if path.endswith(".zip"):
        data = fixed_zip(path, when)
    elif path.endswith(".tar.gz"):
        data = fixed_tgz(path, when)
    else:
        print("fixed_archive.py: %s is neither a .zip nor a .tar.gz" % path, file=sys.stderr)
        return 1
    temporary = path + ".fixed"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
