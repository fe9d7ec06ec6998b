"""zul: reading and writing .ZUL archives from Python, over libzul's C interface.

    import zul

    with zul.open("src.zul") as archive:          # a path, or a binary file object (a pipe too)
        for entry in archive:
            print(entry.name, entry.unpacked_size, entry.method, entry.stamp)
            data = entry.read()                   # the bytes, checksum checked

    with zul.create("new.zul") as archive:        # a path or a binary file object; entries in
                                                  # order of their stored names
        archive.add_bytes("hello.txt", b"Hello\\n")
        archive.add_file("notes/readme.md")       # stored as "README.MD"
    # new.zul appears when the block ends without an exception; with one, nothing is left.

A file object is read or written in order from where it stands, through its descriptor when
it has one (fileno()), else through its read() or write(): a pipe or a socket will do.

Every failure raises zul.Error, which carries the library's `status` (zul.NOT_ARCHIVE, ...),
the `errno` of its cause (0 when it had none) and a message naming the file. An exception
raised by a file object's read() or write() fails the call with its errno (EIO when it has
none) and is the Error's __cause__.

The module loads libzul.so through ctypes: it needs no compiler and no Python headers, and
it is bound to the C interface only, whose symbols and statuses do not change within a
major version. ZUL_LIBRARY in the environment names another libzul.so to load.
"""

import ctypes
import datetime
import errno
import io
import os

from zul import _paths

__all__ = ["open", "create", "Error", "Entry", "Reader", "Writer", "stored_name",
           "name_is_safe", "version"]

# Statuses: the values of zul_status, fixed forever.
OK, END, CANNOT_OPEN, READ_FAILED, NOT_ARCHIVE, BAD_HEADER, NEWER_METHOD, TRUNCATED, \
    BAD_CRC, BAD_DATA, NOT_CURRENT, SINK_FAILED, BAD_NAME, OUT_OF_ORDER, TOO_LARGE, \
    FILE_CHANGED, WRITE_FAILED, NOT_OPEN, NO_MEMORY, BAD_STAMP, BAD_ARGUMENT, \
    MEMORY_LIMIT = range(22)

METHOD_STORED, METHOD_PACKED, METHOD_SQUEEZED, METHOD_CRUNCHED_OLD, METHOD_CRUNCHED, \
    METHOD_CRUNCHED_MULT = range(2, 8)

_OPEN_RECOVER = 1
_PACK_BEST, _PACK_STORE = 0, 1


class _Entry(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("name", ctypes.c_char * 16),
                ("method", ctypes.c_int), ("packed_size", ctypes.c_int64),
                ("unpacked_size", ctypes.c_int64), ("date", ctypes.c_uint16),
                ("time", ctypes.c_uint16), ("crc", ctypes.c_uint16),
                ("skipped", ctypes.c_int64), ("body_offset", ctypes.c_int64)]

    def __init__(self):
        super().__init__()
        self.size = ctypes.sizeof(_Entry)


def _load():
    names = [os.environ.get("ZUL_LIBRARY")]
    names.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), _paths.LIBRARY))
    names.append(os.path.basename(_paths.LIBRARY))  # wherever the system's loader finds it
    last = None
    for name in names:
        if not name:
            continue
        try:
            return ctypes.CDLL(name)
        except OSError as e:
            last = e
    raise ImportError("libzul cannot be loaded: %s" % last)


_lib = _load()
_P, _S, _C, _I, _U16, _I64 = (ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_int,
                              ctypes.c_uint16, ctypes.c_int64)
_E = ctypes.POINTER(_Entry)
# The file objects' callbacks: use_errno, so that the errno they set reaches the library.
_READ_FN = ctypes.CFUNCTYPE(_I64, _P, _P, _S, use_errno=True)
_WRITE_FN = ctypes.CFUNCTYPE(_I64, _P, _P, _S, use_errno=True)
for _name, _res, _args in [
        ("zul_status_text", _C, [_I]), ("zul_version", _C, []), ("zul_version_number", _I, []),
        ("zul_reader_new", _P, []), ("zul_reader_free", None, [_P]),
        ("zul_open_path", _I, [_P, _C, ctypes.c_uint]),
        ("zul_open_memory", _I, [_P, _P, _S, ctypes.c_uint]), ("zul_close", None, [_P]),
        ("zul_open_fd", _I, [_P, _I, ctypes.c_uint]),
        ("zul_open_callback", _I, [_P, _READ_FN, _P, ctypes.c_uint]),
        ("zul_reader_set_memory_limit", _I, [_P, ctypes.c_uint64]),
        ("zul_create_fd", _I, [_P, _I]), ("zul_create_callback", _I, [_P, _WRITE_FN, _P]),
        ("zul_writer_set_memory_limit", _I, [_P, ctypes.c_uint64]),
        ("zul_set_work_directory", _I, [_P, _C]),
        ("zul_next_entry", _I, [_P, _E]), ("zul_read", _I64, [_P, _P, _S]),
        ("zul_last_errno", _I, [_P]), ("zul_last_error", _C, [_P]),
        ("zul_writer_new", _P, []), ("zul_writer_free", None, [_P]),
        ("zul_set_packing", _I, [_P, _I]), ("zul_create_path", _I, [_P, _C]),
        ("zul_add_buffer", _I, [_P, _C, _P, _S, _U16, _U16, _E]),
        ("zul_add_buffer_at", _I, [_P, _C, _P, _S, _I64, _E]),
        ("zul_add_file", _I, [_P, _C, _C, _E]), ("zul_copy_entry", _I, [_P, _P]),
        ("zul_finish", _I, [_P]), ("zul_drop", None, [_P]),
        ("zul_writer_last_errno", _I, [_P]), ("zul_writer_last_error", _C, [_P]),
        ("zul_stored_name", _I, [_C, _C]), ("zul_name_is_safe", _I, [_C]),
        ("zul_from_dos_stamp", _I, [_U16, _U16, ctypes.POINTER(_I64)])]:
    _f = getattr(_lib, _name)
    _f.restype, _f.argtypes = _res, _args


class Error(Exception):
    """A libzul call failed: `status` says how, `errno` why (0: no system error)."""

    def __init__(self, status, errno=0, message=""):
        self.status = status
        self.errno = errno
        text = message or _lib.zul_status_text(status).decode()
        super().__init__(text)


def _path_bytes(path):
    return os.fsencode(path)


def _is_path(x):
    return isinstance(x, (str, bytes, os.PathLike))


def _descriptor(f):
    """The descriptor of a file object, None when it has none (io.BytesIO, a socket's
    makefile() and the like)."""
    try:
        fd = f.fileno()
    except (AttributeError, OSError, ValueError):
        return None
    return fd if isinstance(fd, int) and fd >= 0 else None


def _seekable(f):
    try:
        return f.seekable()
    except (AttributeError, OSError, ValueError):
        return False


def _failing_errno(e):
    return e.errno if isinstance(e, OSError) and e.errno else errno.EIO


def version():
    """The library's version, "major.minor.patch"."""
    return _lib.zul_version().decode()


def stored_name(name):
    """The 8.3 upper-case name a file name is stored under ("readme.text" -> "README.TEX")."""
    out = ctypes.create_string_buffer(13)
    status = _lib.zul_stored_name(os.fsencode(name), out)
    if status != OK:
        raise Error(status, 0, "%s: %r" % (_lib.zul_status_text(status).decode(), name))
    return os.fsdecode(out.value)


def name_is_safe(name):
    """True when extraction would create a file of this entry name in the current directory."""
    return _lib.zul_name_is_safe(os.fsencode(name)) == 1


class Entry:
    """One entry of an open archive, as its header describes it."""

    def __init__(self, reader, e):
        self._reader = reader
        self._serial = reader._serial
        self._taken = False
        self.raw_name = e.name             # the header's bytes, as they are
        self.name = os.fsdecode(e.name)
        self.method = e.method
        self.packed_size = e.packed_size
        self.unpacked_size = e.unpacked_size
        self.size = e.unpacked_size
        self.date, self.time, self.crc = e.date, e.time, e.crc
        self.skipped = e.skipped
        when = _I64()
        valid = _lib.zul_from_dos_stamp(e.date, e.time, ctypes.byref(when)) == OK
        self.mtime = when.value if valid else None    # seconds since the epoch
        self.stamp = datetime.datetime.fromtimestamp(when.value) if valid else None

    def __repr__(self):
        return "<zul.Entry %s %d bytes method %d>" % (self.name, self.unpacked_size, self.method)

    def stream(self):
        """A binary file object reading the entry's bytes; the walk moves on when the next
        entry is taken. Damage raises zul.Error from read() once the good bytes are given."""
        self._reader._check_current(self)
        if self._taken:
            raise Error(NOT_CURRENT, 0, "read already: %s" % self.name)
        self._taken = True
        return io.BufferedReader(_EntryStream(self._reader, self))

    def read(self):
        """The entry's bytes (at most its unpacked size), checksum checked."""
        with self.stream() as s:
            return s.read()


class _EntryStream(io.RawIOBase):
    def __init__(self, reader, entry):
        self._reader = reader
        self._entry = entry

    def readable(self):
        return True

    def readinto(self, buf):
        self._reader._check_current(self._entry)
        view = memoryview(buf).cast("B")
        if len(view) == 0:
            return 0
        target = (ctypes.c_char * len(view)).from_buffer(view)
        n = _lib.zul_read(self._reader._handle, target, len(view))
        if n < 0:
            self._reader._raise(-n)
        return n


class Reader:
    """An archive open for reading: iterate it for its entries. Made by zul.open()."""

    def __init__(self, source, recover=False, memory_limit=0):
        self._handle = _lib.zul_reader_new()
        if not self._handle:
            raise MemoryError()
        self._serial = 0
        self._read_fn = None
        self._failure = None      # what the file object's read() raised
        _lib.zul_reader_set_memory_limit(self._handle, memory_limit)
        flags = _OPEN_RECOVER if recover else 0
        fd = None if _is_path(source) else _descriptor(source)
        if _is_path(source):
            status = _lib.zul_open_path(self._handle, _path_bytes(source), flags)
        elif fd is not None:
            # The descriptor is read from the object's own position: what a buffered
            # object read ahead is given back first.
            if _seekable(source):
                os.lseek(fd, source.tell(), os.SEEK_SET)
            status = _lib.zul_open_fd(self._handle, fd, flags)
        else:
            self._read_fn = _READ_FN(self._pull(source))
            status = _lib.zul_open_callback(self._handle, self._read_fn, None, flags)
        if status != OK:
            try:
                self._raise(status)
            finally:
                self.close()

    def _pull(self, source):
        readinto = getattr(source, "readinto", None)

        def pull(_context, buf, n):
            try:
                if readinto is not None:
                    got = readinto((ctypes.c_char * n).from_address(buf))
                    return 0 if got is None else got
                data = source.read(n)
                ctypes.memmove(buf, data, len(data))
                return len(data)
            except BaseException as e:  # noqa: B036 - nothing may unwind through C
                self._failure = e
                ctypes.set_errno(_failing_errno(e))
                return -1
        return pull

    def _raise(self, status):
        failure, self._failure = self._failure, None
        raise Error(status, _lib.zul_last_errno(self._handle),
                    _lib.zul_last_error(self._handle).decode(errors="replace")) from failure

    def _check_current(self, entry):
        if self._handle is None:
            raise Error(NOT_OPEN)
        if entry._serial != self._serial:
            raise Error(NOT_CURRENT, 0, "not the current entry: %s" % entry.name)

    def __iter__(self):
        return self

    def __next__(self):
        if self._handle is None:
            raise Error(NOT_OPEN)
        e = _Entry()
        self._serial += 1
        status = _lib.zul_next_entry(self._handle, ctypes.byref(e))
        if status == END:
            raise StopIteration
        if status != OK:
            self._raise(status)
        return Entry(self, e)

    def close(self):
        if self._handle is not None:
            _lib.zul_reader_free(self._handle)
            self._handle = None
        self._read_fn = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        self.close()


class Writer:
    """A new archive being written: made by zul.create(). finish() (or the end of a `with`
    block without an exception) puts it in place; drop() gives it up."""

    def __init__(self, target, store=False, memory_limit=0, work_directory=None):
        self._handle = _lib.zul_writer_new()
        if not self._handle:
            raise MemoryError()
        self._file = None
        self._fd = None
        self._write_fn = None
        self._failure = None      # what the file object's write() raised
        if store:
            _lib.zul_set_packing(self._handle, _PACK_STORE)
        _lib.zul_writer_set_memory_limit(self._handle, memory_limit)
        if work_directory is not None:
            _lib.zul_set_work_directory(self._handle, _path_bytes(work_directory))
        if _is_path(target):
            status = _lib.zul_create_path(self._handle, _path_bytes(target))
        else:
            self._file = target
            self._fd = _descriptor(target)
            if self._fd is not None:
                # What the object holds unwritten goes first, and the archive follows
                # where the object stands.
                target.flush()
                if _seekable(target):
                    os.lseek(self._fd, target.tell(), os.SEEK_SET)
                status = _lib.zul_create_fd(self._handle, self._fd)
            else:
                self._write_fn = _WRITE_FN(self._push(target))
                status = _lib.zul_create_callback(self._handle, self._write_fn, None)
        if status != OK:
            try:
                self._raise(status)
            finally:
                self._end()

    def _push(self, target):
        def push(_context, data, n):
            try:
                took = target.write(ctypes.string_at(data, n))
                return n if took is None else took
            except BaseException as e:  # noqa: B036 - nothing may unwind through C
                self._failure = e
                ctypes.set_errno(_failing_errno(e))
                return -1
        return push

    def _raise(self, status):
        failure, self._failure = self._failure, None
        raise Error(status, _lib.zul_writer_last_errno(self._handle),
                    _lib.zul_writer_last_error(self._handle).decode(errors="replace")) from failure

    def _call(self, status, added=None):
        if status != OK:
            self._raise(status)
        return added

    def _open(self):
        if self._handle is None:
            raise Error(NOT_OPEN)
        return self._handle

    def add_bytes(self, name, data, mtime=None):
        """Adds `data` as an entry stored under stored_name(name), stamped with `mtime`
        (seconds since the epoch or a datetime; now when not given)."""
        h = self._open()
        if isinstance(mtime, datetime.datetime):
            mtime = mtime.timestamp()
        when = int(mtime if mtime is not None else datetime.datetime.now().timestamp())
        data = bytes(data)
        e = _Entry()
        self._call(_lib.zul_add_buffer_at(h, os.fsencode(name), data, len(data), when,
                                          ctypes.byref(e)))
        return e.name.decode(errors="replace")

    def add_file(self, path, name=None):
        """Adds the file at `path`, stamped like it, under stored_name(name or its last
        component)."""
        h = self._open()
        e = _Entry()
        self._call(_lib.zul_add_file(h, os.fsencode(name) if name else None, _path_bytes(path),
                                     ctypes.byref(e)))
        return e.name.decode(errors="replace")

    def copy(self, entry):
        """Copies a current entry of an open Reader as it stands, packed bytes and all."""
        h = self._open()
        entry._reader._check_current(entry)
        self._call(_lib.zul_copy_entry(h, entry._reader._handle))

    def finish(self):
        h = self._open()
        try:
            self._call(_lib.zul_finish(h))
            # A file object written through its descriptor stands after the archive.
            if self._fd is not None and _seekable(self._file):
                self._file.seek(os.lseek(self._fd, 0, os.SEEK_CUR))
        finally:
            self._end()

    def drop(self):
        if self._handle is not None:
            _lib.zul_drop(self._handle)
        self._end()

    def _end(self):
        if self._handle is not None:
            _lib.zul_writer_free(self._handle)  # an unfinished archive at a path is removed
            self._handle = None
        self._write_fn = None

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is None:
            self.finish()
        else:
            self.drop()
        return False

    def __del__(self):
        self._end()


def open(source, recover=False, memory_limit=0):  # noqa: A001 - the module's verb
    """Opens an archive for reading: a path, or a binary file object read in order from
    where it stands (entries passed over cannot be read again; a pipe will do). Strict:
    data that does not begin with an entry raises Error(NOT_ARCHIVE); recover=True walks
    over damage as the zul program does, counting what it skips in Entry.skipped.
    memory_limit (bytes, 0 for none) bounds what unpacking allocates: Entry.read() of an
    entry too large for it raises Error(MEMORY_LIMIT)."""
    return Reader(source, recover, memory_limit)


def create(target, store=False, memory_limit=0, work_directory=None):
    """Starts a new archive at a path, or written in order to a binary file object (a pipe
    will do; an archive given up leaves what was written). store=True stores every entry
    unpacked, as `zul s`. memory_limit (bytes, 0 for none) bounds what packing allocates
    (an entry beyond it raises Error(MEMORY_LIMIT); to a file object that cannot seek each
    entry is held whole). work_directory names where crunched output too large for memory
    may go; without it no work file is made anywhere."""
    return Writer(target, store, memory_limit, work_directory)
