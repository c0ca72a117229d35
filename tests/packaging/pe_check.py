#!/usr/bin/env python3
"""Reads resources back from a built 32-bit Windows executable, on the host.

Wine ignores most of what these checks read (the manifest's execution level
and supported systems, the load configuration's DependentLoadFlags), so
running the program cannot show that they are there; this parses the PE file
instead.

  pe_check.py manifest EXE LEVEL [--dpi-unaware]
      exactly one manifest (type 24), with identifier 1; it parses as XML,
      asks for execution level LEVEL, names the supported systems from Vista
      on, has no common-controls 6 dependency, asks for UTF-8 as the active
      code page and, with --dpi-unaware, says dpiAware false and gdiScaling
      true (the system scales the window and draws its text crisp).
  pe_check.py version EXE VERSION
      the version resource's fixed file and product versions and its
      FileVersion and ProductVersion strings are all VERSION (a.b.c.d).
  pe_check.py loadconfig EXE
      a load configuration directory of 64 bytes (the x86 size) whose
      DependentLoadFlags are LOAD_LIBRARY_SEARCH_SYSTEM32: Windows 10 1607
      and later then resolve the static imports from the system folder only.
      Wine ignores the field, so only the file can show it.
  pe_check.py imports EXE
      every DLL in the import table is one that the system loads from its own
      folder whatever lies beside the program (a known DLL whose own imports
      are known DLLs too); anything else must be loaded late.
Exits 0 when every check holds, 1 with one line per failed check otherwise.
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_VERSION = 16
RT_MANIFEST = 24

IMPORT_DIRECTORY = 1
RESOURCE_DIRECTORY = 2
LOAD_CONFIG_DIRECTORY = 10
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
# Known DLLs of Windows (the Session Manager's KnownDLLs) that a shipped
# program may import: the system maps them and their imports from its own
# folder, never from the program's. comdlg32 is a known DLL too, but the
# dialog brings DLLs that are not, so it is loaded when Browse opens it.
STATIC_IMPORTS_ALLOWED = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll"}

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
WINDOWS_SETTINGS = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WINDOWS_SETTINGS_2017 = "http://schemas.microsoft.com/SMI/2017/WindowsSettings"
WINDOWS_SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}


class PeError(Exception):
    pass


class Pe:
    """The headers and sections of a 32- or 64-bit PE image."""

    def __init__(self, data):
        if data[:2] != b"MZ":
            raise PeError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
        if directories < optional:
            raise PeError("unknown optional header 0x%x" % magic)
        self.data = data
        self.directories = directories
        table = optional + optional_size
        self.spans = []
        for i in range(sections):
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.spans.append((va, max(vsize, raw_size), raw))

    def directory(self, index):
        """(rva, size) of a data directory; (0, 0) when it is absent."""
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def at(self, rva, size):
        for va, length, raw in self.spans:
            if va <= rva and rva + size <= va + length:
                start = raw + rva - va
                if start + size > len(self.data):
                    raise PeError("data past the end of the file")
                return self.data[start:start + size]
        raise PeError("RVA 0x%x outside every section" % rva)

    def string(self, rva):
        text = b""
        while not text.endswith(b"\0"):
            text += self.at(rva + len(text), 1)
        return text[:-1].decode("ascii", "replace")


def resources(data):
    """Returns {type: {name: [bytes per language]}}; numeric ids as int."""
    image = Pe(data)
    rsrc_rva, rsrc_size = image.directory(RESOURCE_DIRECTORY)
    if rsrc_rva == 0:
        return {}
    base = image.at(rsrc_rva, rsrc_size)

    def entries(offset):
        named, ids = struct.unpack_from("<HH", base, offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", base, offset + 16 + 8 * i)
            if name & 0x80000000:
                pos = name & 0x7FFFFFFF
                length = struct.unpack_from("<H", base, pos)[0]
                name = base[pos + 2:pos + 2 + 2 * length].decode("utf-16-le")
            yield name, target

    out = {}
    for rtype, t in entries(0):
        if not t & 0x80000000:
            raise PeError("resource type without a directory")
        for rname, n in entries(t & 0x7FFFFFFF):
            if not n & 0x80000000:
                raise PeError("resource name without a directory")
            for _lang, leaf in entries(n & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", base, leaf)
                out.setdefault(rtype, {}).setdefault(rname, []).append(image.at(rva, size))
    return out


def check_load_config(image):
    rva, size = image.directory(LOAD_CONFIG_DIRECTORY)
    if rva == 0:
        return ["no load configuration directory"]
    if size != 64:
        return ["the load configuration directory is %d bytes, not the x86 size 64" % size]
    structure = image.at(rva, size)
    problems = []
    own_size = struct.unpack_from("<I", structure, 0)[0]
    if own_size < 0x38:
        problems.append("the structure is %d bytes, too short for DependentLoadFlags" % own_size)
    flags = struct.unpack_from("<H", structure, 0x36)[0]
    if flags != LOAD_LIBRARY_SEARCH_SYSTEM32:
        problems.append("DependentLoadFlags 0x%x, expected 0x%x" % (flags, LOAD_LIBRARY_SEARCH_SYSTEM32))
    return problems


def imported_dlls(image):
    rva, size = image.directory(IMPORT_DIRECTORY)
    names = []
    while rva and size:
        descriptor = image.at(rva, 20)
        if descriptor == b"\0" * 20:
            break
        names.append(image.string(struct.unpack_from("<I", descriptor, 12)[0]))
        rva += 20
    return names


def check_imports(image):
    return ["imports %s, which the system may look for beside the program" % name
            for name in imported_dlls(image) if name.lower() not in STATIC_IMPORTS_ALLOWED]


def check_manifest(res, level, dpi_unaware):
    problems = []
    manifests = res.get(RT_MANIFEST, {})
    if list(manifests) != [1] or len(manifests[1]) != 1:
        return ["expected one manifest with identifier 1, found %r" %
                {k: len(v) for k, v in manifests.items()}]
    try:
        root = ET.fromstring(manifests[1][0])
    except ET.ParseError as e:
        return ["the manifest is not well-formed XML: %s" % e]
    if root.tag != "{%s}assembly" % ASM_V1:
        problems.append("root element is %s" % root.tag)
    levels = [e.get("level") for e in root.iter("{%s}requestedExecutionLevel" % ASM_V3)]
    if levels != [level]:
        problems.append("requestedExecutionLevel %r, expected [%r]" % (levels, level))
    for e in root.iter("{%s}requestedExecutionLevel" % ASM_V3):
        if e.get("uiAccess", "false") != "false":
            problems.append("uiAccess is %r" % e.get("uiAccess"))
    ids = {e.get("Id", "").lower() for e in root.iter("{%s}supportedOS" % COMPAT)}
    for guid, name in SUPPORTED_OS.items():
        if guid not in ids:
            problems.append("Windows %s is not among the supported systems" % name)
    for identity in root.iter():
        if identity.tag.endswith("}assemblyIdentity") and \
                identity.get("name") == "Microsoft.Windows.Common-Controls":
            problems.append("depends on the common controls %s" % identity.get("version"))
    if root.find("{%s}dependency" % ASM_V1) is not None:
        problems.append("declares a dependency")
    pages = [(e.text or "").strip() for e in root.iter("{%s}activeCodePage" % WINDOWS_SETTINGS_2019)]
    if pages != ["UTF-8"]:
        problems.append("activeCodePage %r, expected ['UTF-8']" % pages)
    if dpi_unaware:
        values = [(e.text or "").strip().lower() for e in root.iter("{%s}dpiAware" % WINDOWS_SETTINGS)]
        if values != ["false"]:
            problems.append("dpiAware %r, expected ['false']" % values)
        if any(e.tag.endswith("}dpiAwareness") for e in root.iter()):
            problems.append("dpiAwareness overrides dpiAware")
        scaling = [(e.text or "").strip().lower() for e in root.iter("{%s}gdiScaling" % WINDOWS_SETTINGS_2017)]
        if scaling != ["true"]:
            problems.append("gdiScaling %r, expected ['true']" % scaling)
    return problems


def version_strings(block):
    """The (key, value) string pairs of a VS_VERSIONINFO block, recursively."""
    pairs = {}

    def walk(pos, end):
        while pos + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, pos)
            if length == 0:
                break
            key_end = pos + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[pos + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if kind == 1 and value_length:
                pairs[key] = block[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
                children = value + 2 * value_length
            else:
                children = value + value_length
            walk((children + 3) & ~3, pos + length)
            pos = (pos + length + 3) & ~3

    walk(0, len(block))
    return pairs


def check_version(res, version):
    blocks = res.get(RT_VERSION, {}).get(1, [])
    if len(blocks) != 1:
        return ["expected one version resource with identifier 1, found %d" % len(blocks)]
    block = blocks[0]
    parts = [int(p) for p in version.split(".")]
    want = ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])
    problems = []
    fixed = block.find(struct.pack("<I", 0xFEEF04BD))
    if fixed < 0:
        return ["no VS_FIXEDFILEINFO"]
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", block, fixed + 8)
    if (file_ms, file_ls) != want:
        problems.append("file version 0x%08x 0x%08x" % (file_ms, file_ls))
    if (product_ms, product_ls) != want:
        problems.append("product version 0x%08x 0x%08x" % (product_ms, product_ls))
    strings = version_strings(block)
    for key in ("FileVersion", "ProductVersion"):
        if strings.get(key) != version:
            problems.append("%s is %r" % (key, strings.get(key)))
    return problems


def main(argv):
    verbs = {"manifest": 4, "version": 4, "loadconfig": 3, "imports": 3}
    if len(argv) < 2 or argv[1] not in verbs or len(argv) < verbs[argv[1]]:
        print(__doc__, file=sys.stderr)
        return 64
    with open(argv[2], "rb") as f:
        data = f.read()
    if argv[1] == "manifest":
        problems = check_manifest(resources(data), argv[3], "--dpi-unaware" in argv[4:])
    elif argv[1] == "version":
        problems = check_version(resources(data), argv[3])
    elif argv[1] == "loadconfig":
        problems = check_load_config(Pe(data))
    else:
        problems = check_imports(Pe(data))
    for p in problems:
        print("%s: %s" % (argv[2], p))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
