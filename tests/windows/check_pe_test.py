#!/usr/bin/env python3
"""The PE checker must pass the real movra.exe and reject copies of it broken in one field.

    check_pe_test.py movra.exe

Each case patches a copy of the executable in one place and expects check_pe.py to exit with
status 1 and a FAIL line that names the field. Offsets are found by searching the bytes, or
through the checker's own PE walker where only the structure can say where a field is.
"""

import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
CHECKER = HERE / "check_pe.py"
sys.path.insert(0, str(HERE))
import check_pe  # noqa: E402


def find_once(data, pattern):
    at = data.find(pattern)
    assert at >= 0 and data.find(pattern, at + 1) < 0, f"{pattern!r} must occur exactly once"
    return at


def replace_once(data, old, new):
    assert len(old) == len(new), (old, new)
    at = find_once(data, old)
    data[at:at + len(old)] = new


def utf16(text):
    return text.encode("utf-16-le")


def optional_header(data):
    return struct.unpack_from("<I", data, 0x3C)[0] + 24


def set_u16(offset, value):
    return lambda data: struct.pack_into("<H", data, offset(data), value)


def set_u32(offset, value):
    return lambda data: struct.pack_into("<I", data, offset(data), value)


def resource(data, rtype, rid):
    """(file offset of the data entry, file offset of the data) of one resource."""
    pe = check_pe.PeFile(bytes(data))
    for t, i, langs in pe.resources():
        if (t, i) == (rtype, rid):
            entry = langs[0][1]
            return entry, pe.offset(struct.unpack_from("<I", data, entry)[0])
    raise AssertionError(f"no resource {rtype}/{rid}")


def language_entry(data, rtype, rid):
    """File offset of the language directory entry (language 1033) of one resource."""
    pe = check_pe.PeFile(bytes(data))
    entry, _ = resource(data, rtype, rid)
    base = pe.offset(pe.directories[2][0])
    return find_once(data, struct.pack("<II", 1033, entry - base))


def import_strings(data):
    """{name: file offset} of every DLL name and imported function name of the import table."""
    pe = check_pe.PeFile(bytes(data))
    found = {}
    desc = pe.offset(pe.directories[1][0])
    while struct.unpack_from("<I", data, desc + 12)[0]:
        lookup, _, _, name_rva, iat = struct.unpack_from("<IIIII", data, desc)
        found[pe.cstring(name_rva)] = pe.offset(name_rva)
        thunk = pe.offset(lookup or iat)
        while (entry := struct.unpack_from("<Q", data, thunk)[0]) != 0:
            if not entry & (1 << 63):
                found[pe.cstring(entry + 2)] = pe.offset(entry + 2)
            thunk += 8
        desc += 20
    return found


def rename_import(old, new):
    def patch(data):
        assert len(old) == len(new)
        at = import_strings(data)[old]
        data[at:at + len(new)] = new.encode("ascii")
    return patch


def clobber_png_signature(icon_id):
    def patch(data):
        _, icon = resource(data, 3, icon_id)
        data[icon:icon + 4] = b"\0\0\0\0"
    return patch


def set_png_colour_type(icon_id, colour):
    def patch(data):
        _, icon = resource(data, 3, icon_id)
        ihdr = icon + 8  # after the signature: length, "IHDR", 13 bytes, CRC
        data[ihdr + 8 + 9] = colour
        crc = zlib.crc32(bytes(data[ihdr + 4:ihdr + 8 + 13]))
        struct.pack_into(">I", data, ihdr + 8 + 13, crc)
    return patch


def set_group_entry_field(entry, field_offset, fmt, value):
    def patch(data):
        _, group = resource(data, 14, 32512)
        struct.pack_into(fmt, data, group + 6 + 14 * (entry - 1) + field_offset, value)
    return patch


def set_fixed_version_dword(index, value):
    def patch(data):
        _, block = resource(data, 16, 1)
        struct.pack_into("<I", data, block + 40 + 4 * index, value)
    return patch


CASES = [
    # (what is broken, patch, text the FAIL line must contain)
    ("a 32-bit optional header", set_u16(optional_header, 0x10B), "optional header magic"),
    ("another machine", set_u16(lambda d: optional_header(d) - 20, 0x14C), "machine (x86-64)"),
    ("the console subsystem", set_u16(lambda d: optional_header(d) + 68, 3), "subsystem"),
    ("a 2 MiB main stack", set_u32(lambda d: optional_header(d) + 72, 2 << 20), "stack reserve"),
    ("the whole stack committed", set_u32(lambda d: optional_header(d) + 80, 1 << 20),
     "stack commit"),
    ("a MinGW runtime DLL imported", rename_import("msvcrt.dll", "libgcc.dll"), "libgcc.dll"),
    ("TaskDialogIndirect not imported", rename_import("TaskDialogIndirect", "TaskDialogIndirecX"),
     "TaskDialogIndirect is not imported"),
    ("the manifest changed in one byte",
     lambda d: replace_once(d, b' language="*"  />', b' language="x"  />'), "manifest bytes"),
    ("a version string changed", lambda d: replace_once(d, utf16("Orvane\0"), utf16("Orvana\0")),
     "version string CompanyName"),
    ("a version string renamed",
     lambda d: replace_once(d, utf16("ProductName\0"), utf16("ProductNamf\0")), "version tree"),
    ("the file flags mask", set_fixed_version_dword(6, 0x17), "version file flags mask"),
    ("the file OS", set_fixed_version_dword(8, 0x4), "version file OS"),
    ("the translation", lambda d: replace_once(d, utf16("Translation\0") + b"\0\0\0\0\xb0\x04",
                                               utf16("Translation\0") + b"\0\0\0\0\xe4\x04"),
     "version Translation"),
    ("the 16-pixel entry's bit count", set_group_entry_field(2, 6, "<H", 8),
     "icon group entry 2 bit count"),
    ("the 256-pixel entry's width", set_group_entry_field(6, 0, "<B", 255),
     "icon group entry 6 width"),
    ("an entry's byte count", set_group_entry_field(3, 8, "<I", 1),
     "icon group entry 3 bytes in resource"),
    ("entries swapped", set_group_entry_field(1, 12, "<H", 2), "icon group entry 1 icon id"),
    ("an RGB icon", set_png_colour_type(4, 2), "icon 4 (48x48) PNG colour type"),
    ("an icon that is no PNG", clobber_png_signature(5), "icon 5 (64x64)"),
    ("the manifest in another language",
     lambda d: struct.pack_into("<I", d, language_entry(d, 24, 1), 1031), "resource 24/1 language"),
    ("a code page on the version", lambda d: struct.pack_into("<I", d, resource(d, 16, 1)[0] + 8,
                                                              1252), "resource 16/1 code page"),
]


def run_checker(path):
    proc = subprocess.run([sys.executable, str(CHECKER), str(path)], capture_output=True,
                          text=True)
    return proc.returncode, proc.stdout + proc.stderr


def main():
    exe = Path(sys.argv[1])
    original = exe.read_bytes()
    failures = 0

    status, output = run_checker(exe)
    if status != 0:
        print(f"FAIL the unbroken executable does not pass:\n{output}")
        return 1
    print("ok   the unbroken executable passes")

    with tempfile.TemporaryDirectory() as tmp:
        for name, patch, field in CASES:
            data = bytearray(original)
            patch(data)
            broken = Path(tmp) / "broken.exe"
            broken.write_bytes(data)
            status, output = run_checker(broken)
            fail_lines = [line for line in output.splitlines() if line.startswith("FAIL")]
            named = any(field in line for line in fail_lines)
            ok = status == 1 and named
            failures += not ok
            print(f"{'ok  ' if ok else 'FAIL'} {name}: exit {status}"
                  + ("" if named else f", no FAIL line names {field!r}"))
            if not ok:
                print("       " + "\n       ".join(output.splitlines()))
    print(f"{len(CASES) + 1 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
