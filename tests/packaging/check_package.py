#!/usr/bin/env python3
"""Checks what a package made by CPack holds.

  check_package.py PACKAGE VERSION

PACKAGE is Tavisto-VERSION-Linux.tar.gz (the installed tree: bin/tavisto, run
for its version, and the manual page) or Tavisto-VERSION-win32.zip (Setup.exe,
tavisto.exe and launcher.exe with their manifests and versions, and the
vendor's read-me).
Its programs are stripped and name their debug information, which the symbols
archive beside it (Tavisto-VERSION-Linux-symbols.tar.gz, -win32-symbols.zip)
holds; both archives are in their fixed form (entries in name order, one time,
no owners or extra fields). Exits 0 when it holds exactly what it should, 1
with one line per problem.
"""
import os
import re
import stat
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_check  # noqa: E402


def sections(path):
    """The section names of an executable, as binutils reads them."""
    listing = subprocess.run(["objdump", "-h", path], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"^\s*\d+\s+(\S+)", listing, re.M))


def check_stripped(name, program, debug, problems):
    """PROGRAM (bytes) carries no debug information and names DEBUG (bytes),
    its debug information, by name and CRC-32 in .gnu_debuglink."""
    with tempfile.TemporaryDirectory() as work:
        exe, link = os.path.join(work, "program"), os.path.join(work, "debuglink")
        with open(exe, "wb") as f:
            f.write(program)
        with open(exe + ".debug", "wb") as f:
            f.write(debug)
        left = sorted(s for s in sections(exe) if s.startswith(".debug") or s.startswith(".zdebug"))
        if left:
            problems.append("%s is not stripped: %s" % (name, ", ".join(left)))
        if ".debug_info" not in sections(exe + ".debug"):
            problems.append("%s.debug holds no debug information" % name)
        subprocess.run(["objcopy", "--dump-section", ".gnu_debuglink=" + link, exe, os.path.join(work, "copy")],
                       capture_output=True)
        if not os.path.exists(link):
            problems.append("%s has no .gnu_debuglink" % name)
            return
        with open(link, "rb") as f:
            data = f.read()
    target = data.split(b"\0", 1)[0].decode("ascii", "replace")
    crc = int.from_bytes(data[-4:], "little")
    if target != name + ".debug":
        problems.append("%s names %r as its debug information" % (name, target))
    if crc != zlib.crc32(debug):
        problems.append("%s.debug is not the one %s was stripped of (CRC-32)" % (name, name))


def check_fixed_zip(z, name, problems):
    infos = z.infolist()
    names = [i.filename for i in infos]
    if names != sorted(names, key=str.encode):
        problems.append("%s: entries not in name order: %s" % (name, names))
    if len({i.date_time for i in infos}) > 1:
        problems.append("%s: entries of different times" % name)
    for i in infos:
        if i.extra or i.create_system != 0 or i.external_attr & ~0xFF:
            problems.append("%s: %s has extra fields or host attributes" % (name, i.filename))


def check_fixed_tar(tar, name, problems):
    members = tar.getmembers()
    names = [m.name for m in members]
    if names != sorted(names, key=str.encode):
        problems.append("%s: entries not in name order" % name)
    if len({m.mtime for m in members}) > 1:
        problems.append("%s: entries of different times" % name)
    if any(m.uid or m.gid or m.uname or m.gname for m in members):
        problems.append("%s: entries name an owner" % name)


def symbols_archive(path, suffix, problems):
    symbols = path[:-len(suffix)] + "-symbols" + suffix
    if not os.path.exists(symbols):
        problems.append("no symbols archive %s" % os.path.basename(symbols))
        return None
    return symbols


def check_tgz(path, version, problems):
    top = "Tavisto-%s-Linux" % version
    want = {top + "/bin/tavisto", top + "/share/man/man1/tavisto.1"}
    with tarfile.open(path) as tar, tempfile.TemporaryDirectory() as out:
        files = {m.name for m in tar.getmembers() if m.isfile()}
        if files != want:
            problems.append("files %s, expected %s" % (sorted(files), sorted(want)))
            return
        # Our own archive; the filter, where this Python has it, keeps paths inside out.
        if hasattr(tarfile, "data_filter"):
            tar.extractall(out, filter="data")
        else:
            tar.extractall(out)
        tool = os.path.join(out, top, "bin/tavisto")
        if not os.stat(tool).st_mode & stat.S_IXUSR:
            problems.append("bin/tavisto is not executable")
            return
        said = subprocess.run([tool, "--version"], capture_output=True, text=True).stdout
        if said != "tavisto %s\n" % version:
            problems.append("bin/tavisto --version says %r" % said)
        with open(os.path.join(out, top, "share/man/man1/tavisto.1"), encoding="utf-8") as f:
            first = f.readline()
        if not first.startswith(".TH TAVISTO 1 ") or '"Tavisto %s"' % version not in first:
            problems.append("the manual page starts %r" % first)
        check_fixed_tar(tar, "the package", problems)
        symbols = symbols_archive(path, ".tar.gz", problems)
        if symbols is None:
            return
        with open(tool, "rb") as f:
            program = f.read()
    with tarfile.open(symbols) as tar:
        check_fixed_tar(tar, "the symbols archive", problems)
        debug = {m.name: m for m in tar.getmembers() if m.isfile()}
        want = {top + "/bin/tavisto.debug"}
        if set(debug) != want:
            problems.append("symbols: files %s, expected %s" % (sorted(debug), sorted(want)))
            return
        check_stripped("tavisto", program, tar.extractfile(debug[top + "/bin/tavisto.debug"]).read(), problems)


def check_zip(path, version, problems):
    want = {"Setup.exe", "tavisto.exe", "launcher.exe", "README.txt"}
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        if names != want:
            problems.append("files %s, expected %s" % (sorted(names), sorted(want)))
            return
        for exe, level, dpi in (("Setup.exe", "requireAdministrator", True), ("tavisto.exe", "asInvoker", False),
                                ("launcher.exe", "requireAdministrator", False)):
            res = pe_check.resources(z.read(exe))
            problems += ["%s: %s" % (exe, p) for p in pe_check.check_manifest(res, level, dpi)]
            problems += ["%s: %s" % (exe, p) for p in pe_check.check_version(res, version)]
        readme = z.read("README.txt").decode("ascii")
        check_fixed_zip(z, "the package", problems)
        programs = {exe: z.read(exe) for exe in ("Setup.exe", "tavisto.exe", "launcher.exe")}
    # A customer downloads Setup.exe: stripped, it stays small.
    if len(programs["Setup.exe"]) >= 1024 * 1024:
        problems.append("Setup.exe is %d bytes, 1 MB or more" % len(programs["Setup.exe"]))
    symbols = symbols_archive(path, ".zip", problems)
    if symbols is not None:
        with zipfile.ZipFile(symbols) as z:
            check_fixed_zip(z, "the symbols archive", problems)
            names = set(z.namelist())
            if names != {exe + ".debug" for exe in programs}:
                problems.append("symbols: files %s" % sorted(names))
            else:
                for exe, program in programs.items():
                    check_stripped(exe, program, z.read(exe + ".debug"), problems)
    if "\n" in readme.replace("\r\n", ""):
        problems.append("README.txt has lines that do not end in CR LF")
    if "Tavisto Installer %s" % version not in readme:
        problems.append("README.txt does not name version %s" % version)
    for needed in ("tavisto make", "tavisto check", "oldpatch.mdf", "newpatch.mdf", "Setup.exe", "launcher.exe",
                   "notes.doc", "names.lst", "default.map", "charset.map"):
        if needed not in readme:
            problems.append("README.txt does not mention %s" % needed)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 64
    path, version = argv[1], argv[2]
    problems = []
    name = os.path.basename(path)
    if name == "Tavisto-%s-Linux.tar.gz" % version:
        check_tgz(path, version, problems)
    elif name == "Tavisto-%s-win32.zip" % version:
        check_zip(path, version, problems)
    else:
        problems.append("not a package name of version %s" % version)
    for p in problems:
        print("%s: %s" % (name, p))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
