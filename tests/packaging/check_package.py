#!/usr/bin/env python3
"""Checks what a package made by CPack holds.

  check_package.py PACKAGE VERSION

PACKAGE is Tavisto-VERSION-Linux.tar.gz (the installed tree: bin/tavisto, run
for its version, and the manual page) or Tavisto-VERSION-win32.zip (Setup.exe
and tavisto.exe with their manifests and versions, and the vendor's read-me).
Exits 0 when it holds exactly what it should, 1 with one line per problem.
"""
import os
import stat
import subprocess
import sys
import tarfile
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_check  # noqa: E402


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


def check_zip(path, version, problems):
    want = {"Setup.exe", "tavisto.exe", "README.txt"}
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        if names != want:
            problems.append("files %s, expected %s" % (sorted(names), sorted(want)))
            return
        for exe, level, dpi in (("Setup.exe", "requireAdministrator", True), ("tavisto.exe", "asInvoker", False)):
            res = pe_check.resources(z.read(exe))
            problems += ["%s: %s" % (exe, p) for p in pe_check.check_manifest(res, level, dpi)]
            problems += ["%s: %s" % (exe, p) for p in pe_check.check_version(res, version)]
        readme = z.read("README.txt").decode("ascii")
    if "\n" in readme.replace("\r\n", ""):
        problems.append("README.txt has lines that do not end in CR LF")
    if "Tavisto Installer %s" % version not in readme:
        problems.append("README.txt does not name version %s" % version)
    for needed in ("tavisto make", "tavisto check", "oldpatch.mdf", "newpatch.mdf", "Setup.exe",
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
