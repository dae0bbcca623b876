#!/usr/bin/env python3
"""Writes an update package for tests, independently of the C++ unpacker.

Usage: make_package.py < lines
A line "package<TAB>OUT[<TAB>WRITER]" starts the package OUT (.zip, .tar.bz2 for
a bzip2-compressed tar, or .tar otherwise), written by python's zipfile and
tarfile, or by WRITER from a folder holding its entries, packed from "." as
people pack releases:
  zip    Info-ZIP's zip (it keeps a .zip file uncompressed and drops the "./")
  zip64  Info-ZIP's zip with zip64 records, its end record included
  tar    GNU tar (its names start with "./", the folder itself first, the rest by name)
  tar-S  GNU tar -S, as "tar" but packing a file with holes as a sparse entry (old GNU format)
  bsdtar-tar
         bsdtar -cf (libarchive's pax writer): its names start with "./", the folder itself first; a
         file with holes becomes a sparse entry (GNU sparse 1.0) by default
  bsdtar libarchive's zip writer as "bsdtar --format zip -cf - ." drives it into a pipe: its names
         start with "./", the folder itself first, and its last block is padded with zeros to 10240 bytes
  stream python's zipfile writing into a stream it cannot seek: data descriptors after each entry's
         data, its local header giving no sizes
Each further line is one tab-separated entry of it:
  file  NAME CONTENT [MODE]   CONTENT with backslash escapes, MODE in octal (default 644)
  dir   NAME
  link  NAME TARGET           a symbolic link
  hard  NAME TARGET           a hard link (tar only)
  fifo  NAME                  a named pipe (tar only)
  zeros NAME SIZE             a file of SIZE zero bytes
  claim NAME SIZE             headers announcing SIZE bytes: a tar entry with nothing after it, a
                              zip entry whose data holds one byte
  sparse NAME SIZE            a sparse file of SIZE bytes holding one byte at its end (tar only)
  hole  NAME CONTENT SIZE     a file holding CONTENT, then a hole up to SIZE bytes, made by extending it
                              (WRITER only); tar-S and bsdtar-tar must pack it sparse, ending in that hole
  badcrc NAME CONTENT         a stored zip entry whose first byte of data is changed after its CRC was
                              taken (zip only)
  stored NAME PATH            a file holding the bytes of the file PATH (a package written before it),
                              kept uncompressed in a zip
  global KEY VALUE            a pax global header setting KEY (tar only)
  unended BLOCKS              the tar ends here, with BLOCKS (0 or 1) of its end-of-archive marker's two
                              blocks, as a packer stopped there leaves it, compressed whole (tar only)
  comment TEXT                the zip's comment (zip only)
  local NAME PACKED SIZE      the local header of the entry stored as NAME gives these sizes (its data's
                              and the file's), its central record the true ones (zip only, any writer)
  central NAME FIELD VALUE    the central record of the entry stored as NAME gives VALUE for FIELD: packed
                              or size (its data's or the file's size) or mode (octal, with the file type),
                              its local header the true one (zip only, any writer)
  padding SIZE                SIZE zero bytes after the archive's end, as a packer padding its last
                              block leaves them
Names are stored exactly as given, "../" and leading "/" included, by python.
"""
import ctypes
import ctypes.util
import io
import locale
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import zipfile


def file_data(kind, rest):
    if kind == "zeros":
        return bytes(int(rest[0]))
    if kind == "stored":
        with open(rest[0], "rb") as f:
            return f.read()
    return rest[0].encode().decode("unicode_escape").encode("latin-1")


def file_mode(kind, rest):
    return int(rest[1], 8) if kind == "file" and len(rest) > 1 else 0o644


def central_records(blob):
    """Each central record of the zip in BLOB: its offset, the offset of its local header and its name. The
    last end record gives the central directory's place (a zip64 one is not followed)."""
    at = struct.unpack_from("<I", blob, blob.rfind(b"PK\x05\x06") + 16)[0]
    while blob[at:at + 4] == b"PK\x01\x02":
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", blob, at + 28)
        yield at, struct.unpack_from("<I", blob, at + 42)[0], bytes(blob[at + 46:at + 46 + name_len])
        at += 46 + name_len + extra_len + comment_len


def edit_zip(out, edit):
    """Calls EDIT with the bytes of the zip OUT and each central record's offsets and name, and writes
    back what it changed."""
    with open(out, "r+b") as f:
        blob = bytearray(f.read())
        for at, local, name in list(central_records(blob)):
            edit(blob, at, local, name)
        f.seek(0)
        f.write(blob)


# A central record's fields that "central" lines change: offset, layout, base of the value.
CENTRAL_FIELDS = {"packed": (20, "<I", 10), "size": (24, "<I", 10), "mode": (40, "<H", 8)}


def change_headers(out, changes):
    """Makes the "local" and "central" lines' changes in the zip OUT, whoever wrote it."""
    def edit(blob, at, local, name):
        for kind, entry, *rest in changes:
            if entry.encode() != name:
                continue
            if kind == "local":
                struct.pack_into("<II", blob, local + 18, int(rest[0]), int(rest[1]))
            else:
                offset, layout, base = CENTRAL_FIELDS[rest[0]]
                struct.pack_into(layout, blob, at + offset, int(rest[1], base))
    edit_zip(out, edit)


class Unseekable(io.RawIOBase):
    """A stream that takes writes and cannot seek or tell, as a pipe."""

    def __init__(self):
        self.chunks = []

    def writable(self):
        return True

    def write(self, data):
        self.chunks.append(bytes(data))
        return len(data)


def write_zip(out, entries, streamed=False):
    claims = []  # (entry, announced size)
    damaged = set()  # names whose data is changed
    stream = Unseekable() if streamed else None
    with zipfile.ZipFile(stream or out, "w", zipfile.ZIP_DEFLATED) as z:
        for kind, name, *rest in entries:
            if kind == "comment":
                z.comment = name.encode()
                continue
            info = zipfile.ZipInfo()
            info.filename = name  # the constructor would clean the name
            info.create_system = 3
            data = b""
            if kind == "claim":
                data = b"x"
                info.compress_type = zipfile.ZIP_DEFLATED
                info.external_attr = 0o100644 << 16
                claims.append((info, int(rest[0])))
            elif kind == "badcrc":
                data = file_data("file", rest)
                info.compress_type = zipfile.ZIP_STORED  # the change stays one byte of the file
                info.external_attr = 0o100644 << 16
                damaged.add(name.encode())
            elif kind in ("file", "zeros", "stored"):
                data = file_data(kind, rest)
                if kind == "stored":
                    info.compress_type = zipfile.ZIP_STORED
                info.external_attr = (0o100000 | file_mode(kind, rest)) << 16
            elif kind == "dir":
                info.filename = name.rstrip("/") + "/"
                info.external_attr = (0o040755 << 16) | 0x10
            elif kind == "link":
                data = rest[0].encode()
                info.external_attr = 0o120777 << 16
            else:
                sys.exit("zip cannot hold " + kind)
            z.writestr(info, data)
    if stream:
        with open(out, "wb") as f:
            f.write(b"".join(stream.chunks))
    # The announced size in the local and the central header (32-bit fields),
    # and the damaged entries' first data byte.
    announced = {info.filename.encode(): size for info, size in claims}

    def edit(blob, at, local, name):
        if name in announced:
            struct.pack_into("<I", blob, at + 24, announced[name])
            struct.pack_into("<I", blob, local + 22, announced[name])
        if name in damaged:
            local_name_len, local_extra_len = struct.unpack_from("<HH", blob, local + 26)
            blob[local + 30 + local_name_len + local_extra_len] ^= 0x20
    edit_zip(out, edit)


def sparse_header(name, size):
    """A GNU sparse 1.0 entry in pax form: its map and its one byte follow."""
    info = tarfile.TarInfo("GNUSparseFile.0/" + name)
    info.pax_headers = {"GNU.sparse.major": "1", "GNU.sparse.minor": "0", "GNU.sparse.name": name,
                        "GNU.sparse.realsize": str(size)}
    body = ("1\n%d\n1\n" % (size - 1)).encode().ljust(512, b"\0") + b"x"
    info.size = len(body)
    return info, body


def write_tar(out, entries):
    with tarfile.open(out, "w:bz2" if out.endswith(".bz2") else "w", format=tarfile.PAX_FORMAT) as t:
        for kind, name, *rest in entries:
            info = tarfile.TarInfo(name)
            data = None
            if kind == "global":
                header = tarfile.TarInfo._create_pax_generic_header({name: rest[0]}, tarfile.XGLTYPE, "utf-8")
                t.fileobj.write(header)
                t.offset += len(header)
                continue
            if kind == "unended":
                t.fileobj.write(bytes(tarfile.BLOCKSIZE * int(name)))
                t.fileobj.close()
                t.closed = True  # no marker, or half of it
                return
            if kind == "claim":
                info.size = int(rest[0])
                t.fileobj.write(info.tobuf(tarfile.PAX_FORMAT, t.encoding, t.errors))
                t.fileobj.close()
                t.closed = True  # the announced bytes never follow
                return
            if kind == "sparse":
                info, data = sparse_header(name, int(rest[0]))
            elif kind in ("file", "zeros", "stored"):
                data = file_data(kind, rest)
                info.size = len(data)
                info.mode = file_mode(kind, rest)
            elif kind == "dir":
                info.type, info.mode = tarfile.DIRTYPE, 0o755
            elif kind == "link":
                info.type, info.linkname = tarfile.SYMTYPE, rest[0]
            elif kind == "hard":
                info.type, info.linkname = tarfile.LNKTYPE, rest[0]
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
            t.addfile(info, io.BytesIO(data) if data is not None else None)


def libarchive():
    lib = ctypes.CDLL(ctypes.util.find_library("archive"))
    handle = ctypes.c_void_p
    for name in ("archive_write_new", "archive_read_disk_new", "archive_entry_new"):
        getattr(lib, name).restype = handle
    for name, args in (("archive_write_set_format_zip", [handle]), ("archive_write_open_fd", [handle, ctypes.c_int]),
                       ("archive_read_disk_set_standard_lookup", [handle]),
                       ("archive_entry_copy_pathname", [handle, ctypes.c_char_p]),
                       ("archive_entry_copy_sourcepath", [handle, ctypes.c_char_p]),
                       ("archive_read_disk_entry_from_file", [handle, handle, ctypes.c_int, handle]),
                       ("archive_write_header", [handle, handle]),
                       ("archive_write_data", [handle, ctypes.c_char_p, ctypes.c_size_t]),
                       ("archive_entry_free", [handle]), ("archive_write_close", [handle]),
                       ("archive_write_free", [handle]), ("archive_read_free", [handle])):
        getattr(lib, name).argtypes = args
    lib.archive_write_data.restype = ctypes.c_ssize_t
    return lib


def write_with_libarchive(out, folder):
    """What "bsdtar --format zip -cf - ." run in FOLDER writes into a pipe, in a UTF-8 locale (which
    flags its names as UTF-8)."""
    locale.setlocale(locale.LC_CTYPE, "C.UTF-8")
    lib = libarchive()
    read_end, write_end = os.pipe()
    chunks = []
    reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: os.read(read_end, 65536), b"")))
    reader.start()
    writer = lib.archive_write_new()
    disk = lib.archive_read_disk_new()
    ok = (lib.archive_write_set_format_zip(writer) == 0 and lib.archive_write_open_fd(writer, write_end) == 0
          and lib.archive_read_disk_set_standard_lookup(disk) == 0)
    names = ["."]
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        names += sorted("./" + os.path.relpath(os.path.join(root, name), folder) for name in dirs + files)
    for name in names:
        path = os.path.join(folder, name)
        entry = lib.archive_entry_new()
        lib.archive_entry_copy_pathname(entry, name.encode())
        lib.archive_entry_copy_sourcepath(entry, path.encode())
        ok = ok and lib.archive_read_disk_entry_from_file(disk, entry, -1, None) == 0
        ok = ok and lib.archive_write_header(writer, entry) == 0
        if ok and os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                data = f.read()
            ok = lib.archive_write_data(writer, data, len(data)) == len(data)
        lib.archive_entry_free(entry)
    ok = lib.archive_write_close(writer) == 0 and ok
    lib.archive_write_free(writer)
    lib.archive_read_free(disk)
    os.close(write_end)
    reader.join()
    os.close(read_end)
    if not ok:
        sys.exit("libarchive could not write " + out)
    with open(out, "wb") as f:
        f.write(b"".join(chunks))


WRITERS = {"zip": ["zip", "-qry"], "zip64": ["zip", "-qry", "-fz"], "tar": ["tar", "--sort=name", "-cf"],
           "tar-S": ["tar", "--sort=name", "-S", "-cf"], "bsdtar-tar": ["bsdtar", "-cf"]}


def check_holes(out, entries, writer):
    """Exits unless each "hole" entry of the tar OUT is sparse, its size as given and its data ending
    before it: both packers pack a file whole when its file system kept no holes."""
    with tarfile.open(out) as t:
        members = {member.name.removeprefix("./"): member for member in t}
    for kind, name, *rest in entries:
        if kind != "hole":
            continue
        member = members.get(name)
        regions = [(offset, size) for offset, size in (member and member.sparse or []) if size]
        if not regions or member.size != int(rest[1]) or max(o + n for o, n in regions) >= member.size:
            sys.exit("%s packed %s without its hole at the end (does the temporary folder's file system"
                     " keep holes?)" % (writer, name))


def write_from_folder(out, entries, writer):
    with tempfile.TemporaryDirectory() as folder:
        for kind, name, *rest in entries:
            path = os.path.join(folder, name)
            os.makedirs(path if kind == "dir" else os.path.dirname(path), exist_ok=True)
            if kind == "link":
                os.symlink(rest[0], path)
            elif kind in ("file", "zeros", "stored"):
                with open(path, "wb") as f:
                    f.write(file_data(kind, rest))
                os.chmod(path, file_mode(kind, rest))
            elif kind == "hole":
                with open(path, "wb") as f:
                    f.write(file_data("file", rest))
                    f.truncate(int(rest[1]))  # no blocks behind what it adds
            elif kind != "dir":
                sys.exit(writer + " cannot pack " + kind)
        out = os.path.abspath(out)
        if writer == "bsdtar":
            write_with_libarchive(out, folder)
            return
        if os.path.exists(out):
            os.remove(out)  # zip would add to it
        subprocess.run(WRITERS[writer] + [out, "."], cwd=folder, check=True)
        if writer in ("tar-S", "bsdtar-tar"):
            check_holes(out, entries, writer)


packages = {}
for line in sys.stdin.read().splitlines():
    fields = line.split("\t")
    if fields[0] == "package":
        out = fields[1]
        packages[out] = (fields[2] if len(fields) > 2 else None, [])
    elif line:
        packages[out][1].append(fields)
for out, (writer, entries) in packages.items():
    padding = sum(int(entry[1]) for entry in entries if entry[0] == "padding")
    changes = [entry for entry in entries if entry[0] in ("local", "central")]
    entries = [entry for entry in entries if entry[0] not in ("padding", "local", "central")]
    if writer == "stream":
        write_zip(out, entries, streamed=True)
    elif writer:
        write_from_folder(out, entries, writer)
    elif out.endswith(".zip"):
        write_zip(out, entries)
    else:
        write_tar(out, entries)
    if changes:
        change_headers(out, changes)
    with open(out, "ab") as f:
        f.write(bytes(padding))
