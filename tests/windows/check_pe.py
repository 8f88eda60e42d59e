#!/usr/bin/env python3
"""Checks a built movra.exe field by field against what the Windows executable must be.

    check_pe.py movra.exe [--icon-file native/icons/icon.ico]

The expectations are the tables below. Every mismatch is reported on its own line as
"FAIL <field>: expected ..., got ..."; the exit status is 1 when any field is wrong, 2 when the
file cannot be read as a PE at all, and 0 otherwise (then a summary with the measured sizes is
printed). With --icon-file, every icon resource must also be byte for byte the image at the same
position in that .ico file.

Standard library only.
"""

import argparse
import struct
import sys
import zlib

# --- PE headers ------------------------------------------------------------------------------

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS_MAGIC = 0x20B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2

HEADER_EXPECTATIONS = [
    # (field, attribute of PeFile, expected value)
    ("optional header magic (PE32+)", "magic", PE32_PLUS_MAGIC),
    ("machine (x86-64)", "machine", IMAGE_FILE_MACHINE_AMD64),
    ("subsystem (Windows GUI)", "subsystem", IMAGE_SUBSYSTEM_WINDOWS_GUI),
    ("stack reserve", "stack_reserve", 1024 * 1024),
    ("stack commit", "stack_commit", 4 * 1024),
]

# --- Imports ---------------------------------------------------------------------------------

# DLLs of the MinGW runtime: a statically linked program imports none of them.
FORBIDDEN_DLL_PREFIXES = ("libstdc++", "libgcc", "libwinpthread")

# Load-time imports that must be there. TaskDialogIndirect exists only in Common Controls 6, so
# the program cannot load unless the manifest binds that version.
REQUIRED_IMPORTS = {
    "comctl32.dll": ["TaskDialogIndirect", "SetWindowSubclass", "DefSubclassProc",
                     "RemoveWindowSubclass"],
}

# --- Resource tree ---------------------------------------------------------------------------

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

RESOURCE_IDS = {  # type -> the ids it holds, in directory order; no other type may exist
    RT_ICON: [1, 2, 3, 4, 5, 6],
    RT_GROUP_ICON: [32512],
    RT_VERSION: [1],
    RT_MANIFEST: [1],
}
RESOURCE_LANGUAGE = 1033  # English (United States), the only language of every resource
RESOURCE_CODE_PAGE = 0

# --- Icon group 32512 ------------------------------------------------------------------------

ICON_GROUP_HEADER = {"reserved": 0, "type": 1, "count": 6}
ICON_GROUP_ENTRY_SIZE = 14
# One row per entry, in order. The bytes-in-resource field is checked against the size of the
# icon resource that the entry names.
ICON_GROUP_ENTRIES = [
    # width, height, colour count, reserved, planes, bit count, icon id, picture size in px
    (32, 32, 0, 0, 1, 32, 1, 32),
    (16, 16, 0, 0, 1, 32, 2, 16),
    (24, 24, 0, 0, 1, 32, 3, 24),
    (48, 48, 0, 0, 1, 32, 4, 48),
    (64, 64, 0, 0, 1, 32, 5, 64),
    (0, 0, 0, 0, 1, 32, 6, 256),
]
ICON_GROUP_FIELDS = ("width", "height", "colour count", "reserved", "planes", "bit count",
                     "icon id")

# --- Icon images -----------------------------------------------------------------------------

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PNG_IHDR = {"bit depth": 8, "colour type": 6, "compression": 0, "filter": 0, "interlace": 0}

# --- Version information ---------------------------------------------------------------------

VERSION_BLOCK_SIZE = 456
VERSION_ROOT_KEY = "VS_VERSION_INFO"
VERSION_FIXED = [
    # (field, index of the DWORD in VS_FIXEDFILEINFO, expected)
    ("signature", 0, 0xFEEF04BD),
    ("structure version", 1, 0x00010000),
    ("file version (high)", 2, 0x00000001),
    ("file version (low)", 3, 0x00000000),
    ("product version (high)", 4, 0x00000001),
    ("product version (low)", 5, 0x00000000),
    ("file flags mask", 6, 0x3F),
    ("file flags", 7, 0),
    ("file OS", 8, 0x00040004),
    ("file type", 9, 1),
    ("file subtype", 10, 0),
    ("file date (high)", 11, 0),
    ("file date (low)", 12, 0),
]
VERSION_STRING_TABLE = "000004b0"
VERSION_STRINGS = [  # exactly these, in this order
    ("CompanyName", "Orvane"),
    ("FileDescription", "Movra"),
    ("FileVersion", "0.1.0"),
    ("ProductName", "Movra"),
    ("ProductVersion", "0.1.0"),
]
VERSION_TRANSLATION = (0x0000, 0x04B0)  # language, code page

# --- Manifest --------------------------------------------------------------------------------

MANIFEST_SIZE = 334
MANIFEST = (
    ' <assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
    '  <dependency>'
    '  <dependentAssembly>'
    '  <assemblyIdentity'
    '  type="win32"'
    '  name="Microsoft.Windows.Common-Controls"'
    '  version="6.0.0.0"'
    '  processorArchitecture="*"'
    '  publicKeyToken="6595b64144ccf1df"'
    '  language="*"'
    '  />'
    '  </dependentAssembly>'
    '  </dependency>'
    '  </assembly> '
).encode("ascii")


# ==============================================================================================


class PeError(Exception):
    """The file is not a PE image that can be walked."""


class Report:
    def __init__(self):
        self.failures = []

    def expect(self, field, expected, got):
        if expected != got:
            self.fail(field, f"expected {fmt(expected)}, got {fmt(got)}")
        return expected == got

    def fail(self, field, text):
        self.failures.append(f"FAIL {field}: {text}")


def fmt(value):
    if isinstance(value, int) and not isinstance(value, bool) and value > 9:
        return f"{value} (0x{value:X})"
    return repr(value)


class PeFile:
    """The few parts of a PE32+ image that the checks need."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        coff = pe + 4
        self.machine, nsections = struct.unpack_from("<HH", data, coff)
        opt_size = self.u16(coff + 16)
        opt = coff + 20
        self.magic = self.u16(opt)
        if self.magic == PE32_PLUS_MAGIC:
            self.subsystem = self.u16(opt + 68)
            self.stack_reserve, self.stack_commit = struct.unpack_from("<QQ", data, opt + 72)
            dirs = opt + 112
        else:  # PE32: reported as a wrong magic, but still walked
            self.subsystem = self.u16(opt + 68)
            self.stack_reserve, self.stack_commit = struct.unpack_from("<II", data, opt + 72)
            dirs = opt + 96
        self.directories = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(16)]
        self.sections = []
        for i in range(nsections):
            s = opt + opt_size + 40 * i
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((va, max(vsize, rawsize), rawptr))

    def u16(self, off):
        return struct.unpack_from("<H", self.data, off)[0]

    def u32(self, off):
        return struct.unpack_from("<I", self.data, off)[0]

    def offset(self, rva):
        for va, size, rawptr in self.sections:
            if va <= rva < va + size:
                return rawptr + rva - va
        raise PeError(f"RVA 0x{rva:X} is in no section")

    def cstring(self, rva):
        off = self.offset(rva)
        return self.data[off:self.data.index(b"\0", off)].decode("latin-1")

    def imports(self):
        """{dll name: [imported names (or '#ordinal')]} of the load-time import table."""
        rva, size = self.directories[1]
        result = {}
        if not rva:
            return result
        desc = self.offset(rva)
        while True:
            lookup, _, _, name_rva, iat = struct.unpack_from("<IIIII", self.data, desc)
            if name_rva == 0:
                return result
            names = result.setdefault(self.cstring(name_rva), [])
            thunk = self.offset(lookup or iat)
            while True:
                entry = struct.unpack_from("<Q", self.data, thunk)[0]
                if entry == 0:
                    break
                if entry & (1 << 63):
                    names.append(f"#{entry & 0xFFFF}")
                else:
                    names.append(self.cstring((entry & 0x7FFFFFFF) + 2))
                thunk += 8
            desc += 20

    def resources(self):
        """[(type, id, [(language, data entry file offset, data bytes, code page)])] in order.

        Named entries are reported with their name string in place of the id."""
        rva, _ = self.directories[2]
        if not rva:
            return []
        base = self.offset(rva)

        def entries(dir_off):
            named, ids = struct.unpack_from("<HH", self.data, dir_off + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, dir_off + 16 + 8 * i)
                if name & 0x80000000:
                    off = base + (name & 0x7FFFFFFF)
                    length = self.u16(off)
                    name = self.data[off + 2:off + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        tree = []
        for rtype, t_target in entries(base):
            for rid, i_target in entries(base + (t_target & 0x7FFFFFFF)):
                langs = []
                for lang, l_target in entries(base + (i_target & 0x7FFFFFFF)):
                    if l_target & 0x80000000:
                        raise PeError(f"resource {rtype}/{rid}/{lang} is a directory, not data")
                    entry = base + l_target
                    data_rva, size, code_page = struct.unpack_from("<III", self.data, entry)
                    start = self.offset(data_rva)
                    langs.append((lang, entry, self.data[start:start + size], code_page))
                tree.append((rtype, rid, langs))
        return tree


# --- Checks ----------------------------------------------------------------------------------


def check_headers(pe, report):
    for field, attr, expected in HEADER_EXPECTATIONS:
        report.expect(field, expected, getattr(pe, attr))


def check_imports(pe, report):
    imports = pe.imports()
    lowered = {dll.lower(): names for dll, names in imports.items()}
    for dll in lowered:
        if dll.startswith(FORBIDDEN_DLL_PREFIXES):
            report.fail("imports", f"the MinGW runtime DLL {dll} is imported (not linked statically)")
    for dll, names in REQUIRED_IMPORTS.items():
        have = lowered.get(dll)
        if have is None:
            report.fail(f"imports of {dll}", "the DLL is not imported")
            continue
        for name in names:
            if name not in have:
                report.fail(f"imports of {dll}", f"{name} is not imported at load time")
    return imports


def check_resource_tree(tree, report):
    """Returns {(type, id): data} for the resources that are where they belong."""
    found = {}
    types = []
    for rtype, rid, langs in tree:
        if rtype not in types:
            types.append(rtype)
        if rtype not in RESOURCE_IDS:
            report.fail("resource types", f"unexpected resource type {rtype!r}")
            continue
        for lang, _, data, code_page in langs:
            where = f"resource {rtype}/{rid}"
            report.expect(f"{where} language", RESOURCE_LANGUAGE, lang)
            report.expect(f"{where} code page", RESOURCE_CODE_PAGE, code_page)
        if len(langs) != 1:
            report.fail(f"resource {rtype}/{rid}", f"expected one language, got {len(langs)}")
        if langs:
            found[(rtype, rid)] = langs[0][2]
    report.expect("resource types", sorted(RESOURCE_IDS), sorted(types))
    for rtype, ids in RESOURCE_IDS.items():
        got = [rid for t, rid, _ in tree if t == rtype]
        report.expect(f"resource ids of type {rtype}", ids, got)
    return found


def check_icon_group(found, report):
    group = found.get((RT_GROUP_ICON, 32512))
    if group is None:
        report.fail("icon group 32512", "missing")
        return
    expected_size = 6 + ICON_GROUP_ENTRY_SIZE * len(ICON_GROUP_ENTRIES)
    if not report.expect("icon group size", expected_size, len(group)):
        return
    reserved, gtype, count = struct.unpack_from("<HHH", group, 0)
    for field, got in (("reserved", reserved), ("type", gtype), ("count", count)):
        report.expect(f"icon group header {field}", ICON_GROUP_HEADER[field], got)
    for n, row in enumerate(ICON_GROUP_ENTRIES, start=1):
        w, h, colours, res, planes, bits, size, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + ICON_GROUP_ENTRY_SIZE * (n - 1))
        for field, expected, got in zip(ICON_GROUP_FIELDS, row,
                                        (w, h, colours, res, planes, bits, icon_id)):
            report.expect(f"icon group entry {n} {field}", expected, got)
        icon = found.get((RT_ICON, icon_id))
        if icon is None:
            report.fail(f"icon group entry {n}", f"names icon {icon_id}, which does not exist")
        else:
            report.expect(f"icon group entry {n} bytes in resource (size of icon {icon_id})",
                          len(icon), size)


def png_chunks(data):
    pos = len(PNG_SIGNATURE)
    while pos < len(data):
        if pos + 12 > len(data):
            raise ValueError("truncated chunk")
        length, ctype = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack_from(">I", data, pos + 8 + length)[0]
        if len(body) != length or zlib.crc32(ctype + body) != crc:
            raise ValueError(f"bad {ctype.decode('latin-1')} chunk (length or CRC)")
        yield ctype.decode("latin-1"), body
        pos += 12 + length


def check_icon_images(found, report):
    for _, _, _, _, _, _, icon_id, px in ICON_GROUP_ENTRIES:
        data = found.get((RT_ICON, icon_id))
        where = f"icon {icon_id} ({px}x{px})"
        if data is None:
            continue  # already reported by the tree check
        if not data.startswith(PNG_SIGNATURE):
            report.fail(where, "does not start with the PNG signature (not a PNG image)")
            continue
        try:
            chunks = list(png_chunks(data))
        except ValueError as e:
            report.fail(where, str(e))
            continue
        names = [name for name, _ in chunks]
        # IHDR first, IEND last, and between them image data only (one or more IDAT chunks).
        if len(names) < 3 or names[0] != "IHDR" or names[-1] != "IEND" or any(
                name != "IDAT" for name in names[1:-1]):
            report.fail(f"{where} chunks", f"expected IHDR, IDAT..., IEND only, got {names}")
            continue
        w, h, depth, colour, comp, filt, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
        report.expect(f"{where} PNG width", px, w)
        report.expect(f"{where} PNG height", px, h)
        for field, got in (("bit depth", depth), ("colour type", colour),
                           ("compression", comp), ("filter", filt), ("interlace", interlace)):
            report.expect(f"{where} PNG {field}", PNG_IHDR[field], got)
        try:
            pixels = zlib.decompress(b"".join(body for name, body in chunks if name == "IDAT"))
            report.expect(f"{where} PNG image data size", h * (1 + 4 * w), len(pixels))
        except zlib.error as e:
            report.fail(f"{where} PNG image data", str(e))


def version_nodes(block, off, end, depth=0):
    """Yields (depth, offset, length, value length, type, key, value bytes) for every node."""
    while off + 6 <= end:
        length, value_length, vtype = struct.unpack_from("<HHH", block, off)
        if length == 0:
            raise ValueError(f"empty node at offset {off}")
        key_end = off + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
            if key_end >= end:
                raise ValueError(f"unterminated key at offset {off}")
        key = block[off + 6:key_end].decode("utf-16-le")
        value_off = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if vtype == 1 else value_length
        yield depth, off, length, value_length, vtype, key, block[value_off:value_off + value_size]
        children = (value_off + value_size + 3) & ~3
        yield from version_nodes(block, children, off + length, depth + 1)
        off = (off + length + 3) & ~3


def check_version(found, report):
    block = found.get((RT_VERSION, 1))
    if block is None:
        report.fail("version information", "missing")
        return
    report.expect("version block size", VERSION_BLOCK_SIZE, len(block))
    try:
        nodes = list(version_nodes(block, 0, len(block)))
    except (ValueError, UnicodeDecodeError, struct.error) as e:
        report.fail("version block", f"cannot be parsed: {e}")
        return
    for _, off, *_ in nodes:
        if off % 4:
            report.fail("version block alignment", f"a node starts at offset {off}")
    root = nodes[0]
    report.expect("version root key", VERSION_ROOT_KEY, root[5])
    report.expect("version root length", len(block), root[2])
    report.expect("version fixed part size", 52, root[3])
    fixed = root[6]
    if len(fixed) == 52:
        words = struct.unpack("<13I", fixed)
        for field, index, expected in VERSION_FIXED:
            report.expect(f"version {field}", expected, words[index])
    # The shape of the tree: keys by depth, in order.
    shape = [(depth, key) for depth, _, _, _, _, key, _ in nodes[1:]]
    expected_shape = ([(1, "StringFileInfo"), (2, VERSION_STRING_TABLE)]
                      + [(3, key) for key, _ in VERSION_STRINGS]
                      + [(1, "VarFileInfo"), (2, "Translation")])
    report.expect("version tree (StringFileInfo, table, strings, VarFileInfo)", expected_shape,
                  shape)
    strings = {key: node for node in nodes if node[0] == 3 for key in [node[5]]}
    for key, value in VERSION_STRINGS:
        node = strings.get(key)
        if node is None:
            continue
        _, _, _, value_length, vtype, _, raw = node
        report.expect(f"version string {key} type (text)", 1, vtype)
        report.expect(f"version string {key} length (characters with NUL)", len(value) + 1,
                      value_length)
        report.expect(f"version string {key}", (value + "\0").encode("utf-16-le"), raw)
    translations = [node for node in nodes if node[5] == "Translation"]
    if translations:
        _, _, _, value_length, vtype, _, raw = translations[0]
        report.expect("version Translation type (binary)", 0, vtype)
        report.expect("version Translation size", 4, value_length)
        if len(raw) == 4:
            report.expect("version Translation", VERSION_TRANSLATION, struct.unpack("<HH", raw))


def check_manifest(found, report):
    manifest = found.get((RT_MANIFEST, 1))
    if manifest is None:
        report.fail("manifest", "missing")
        return
    report.expect("manifest size", MANIFEST_SIZE, len(manifest))
    report.expect("manifest bytes", MANIFEST, manifest)


def check_against_icon_file(found, path, report):
    with open(path, "rb") as f:
        ico = f.read()
    _, _, count = struct.unpack_from("<HHH", ico, 0)
    report.expect(f"number of images in {path}", len(ICON_GROUP_ENTRIES), count)
    for n in range(count):
        _, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * n)
        icon = found.get((RT_ICON, n + 1))
        if icon is not None and icon != ico[offset:offset + size]:
            report.fail(f"icon {n + 1}", f"differs from image {n + 1} of {path}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("--icon-file", help="the .ico whose images the icon resources must be")
    args = parser.parse_args(argv)

    with open(args.exe, "rb") as f:
        data = f.read()
    report = Report()
    try:
        pe = PeFile(data)
        check_headers(pe, report)
        imports = check_imports(pe, report)
        found = check_resource_tree(pe.resources(), report)
    except (PeError, struct.error, ValueError) as e:
        print(f"FAIL {args.exe}: not a readable PE image: {e}", file=sys.stderr)
        return 2
    check_icon_group(found, report)
    check_icon_images(found, report)
    check_version(found, report)
    check_manifest(found, report)
    if args.icon_file:
        check_against_icon_file(found, args.icon_file, report)

    if report.failures:
        for line in report.failures:
            print(line, file=sys.stderr)
        print(f"{args.exe}: {len(report.failures)} check(s) failed", file=sys.stderr)
        return 1
    icons = ", ".join(f"{i}: {len(found[(RT_ICON, i)])}" for i in RESOURCE_IDS[RT_ICON])
    print(f"{args.exe}: OK")
    print(f"  imports: {', '.join(sorted(imports, key=str.lower))}")
    print(f"  version block: {len(found[(RT_VERSION, 1)])} bytes; "
          f"manifest: {len(found[(RT_MANIFEST, 1)])} bytes")
    print(f"  icon resources (id: bytes): {icons}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
