"""File objects as zul meets them: read and written in order through their descriptors (a
pipe included) or their read() and write(), the same bytes as a path gets; failures carry the
status and the errno of their cause; the memory limit."""
import errno
import io
import os
import threading

import pytest

import zul


def text(n, seed):
    words = [b"archive", b"entry", b"crunch", b"the", b"of", b"zul", b"squeeze", b"\n"]
    x = seed
    out = bytearray()
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[x >> 16 & 7] + b" "
    return bytes(out[:n])


ENTRIES = [("a.txt", text(30000, 1)), ("b.bin", os.urandom(400000)),
           ("c.txt", text(700000, 2)), ("d.nul", b"")]


def fill(archive):
    for name, data in ENTRIES:
        archive.add_bytes(name, data, mtime=1600000000)


@pytest.fixture
def made(tmp_path):
    """The archive of ENTRIES as a path gets it."""
    with zul.create(tmp_path / "path.zul") as archive:
        fill(archive)
    return (tmp_path / "path.zul").read_bytes()


def contents(archive, read=lambda i: True):
    return [(e.name, e.read() if read(i) else None) for i, e in enumerate(archive)]


EXPECTED = [(zul.stored_name(n), d) for n, d in ENTRIES]


class ReadOnly:
    """A file object with read() alone: no descriptor, no readinto()."""

    def __init__(self, data, fail_after=None, error=None):
        self.data, self.at, self.fail_after, self.error = data, 0, fail_after, error

    def read(self, n):
        if self.fail_after is not None and self.at >= self.fail_after:
            raise self.error
        chunk = self.data[self.at:self.at + min(n, 5000)]
        self.at += len(chunk)
        return chunk


def feed(data):
    """The read end of a pipe that a thread fills with `data`."""
    r, w = os.pipe()

    def write():
        with os.fdopen(w, "wb") as f:
            try:
                f.write(data)
            except BrokenPipeError:
                pass  # the reader stopped early
    t = threading.Thread(target=write)
    t.start()
    return os.fdopen(r, "rb"), t


def test_file_objects_are_read_in_order(made, tmp_path):
    # Through read() alone, readinto() and a pipe's descriptor; every entry read, or some
    # passed over unread.
    for read in (lambda i: True, lambda i: i % 2 == 1):
        want = [(n, d if read(i) else None) for i, (n, d) in enumerate(EXPECTED)]
        with zul.open(ReadOnly(made)) as archive:
            assert contents(archive, read) == want
        with zul.open(io.BytesIO(made)) as archive:
            assert contents(archive, read) == want
        pipe, t = feed(made)
        with pipe, zul.open(pipe) as archive:
            assert contents(archive, read) == want
        t.join()
    # A file read from where it stands, a buffered one's read-ahead included.
    (tmp_path / "prefixed").write_bytes(b"HEAD" + made)
    with open(tmp_path / "prefixed", "rb") as f:
        assert f.read(4) == b"HEAD"
        with zul.open(f) as archive:
            assert contents(archive) == EXPECTED


def test_file_objects_are_written_in_order(made, tmp_path):
    out = io.BytesIO()
    with zul.create(out) as archive:  # write() alone
        fill(archive)
        # The bytes go out as the entries come (no copy made first, kept to the end).
        assert 0 < len(out.getvalue()) < len(made)
    assert out.getvalue() == made
    r, w = os.pipe()
    got = []
    t = threading.Thread(target=lambda: got.append(os.fdopen(r, "rb").read()))
    t.start()
    with os.fdopen(w, "wb") as pipe:
        with zul.create(pipe) as archive:
            fill(archive)
    t.join()
    assert got == [made]
    with open(tmp_path / "prefixed", "wb") as f:
        f.write(b"HEAD")  # still in the object's buffer
        with zul.create(f) as archive:
            fill(archive)
        assert f.tell() == 4 + len(made)
        f.write(b"TAIL")
    assert (tmp_path / "prefixed").read_bytes() == b"HEAD" + made + b"TAIL"


def test_failing_file_objects_carry_their_errno(made):
    cases = [(0, OSError(errno.ECONNRESET, "reset"), errno.ECONNRESET),
             (len(made) // 2, OSError(errno.ETIMEDOUT, "late"), errno.ETIMEDOUT),
             (len(made) // 2, ValueError("not an OSError"), errno.EIO)]
    for fail_after, error, number in cases:
        with pytest.raises(zul.Error) as caught:
            with zul.open(ReadOnly(made, fail_after, error)) as archive:
                contents(archive)
        assert caught.value.status == zul.READ_FAILED
        assert caught.value.errno == number
        assert caught.value.__cause__ is error

    class Full(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            raise OSError(errno.ENOSPC, "full")
    with pytest.raises(zul.Error) as caught:
        with zul.create(Full()) as archive:
            fill(archive)
    assert caught.value.status == zul.WRITE_FAILED
    assert caught.value.errno == errno.ENOSPC
    assert isinstance(caught.value.__cause__, OSError)


def test_memory_limit(made, tmp_path):
    with zul.open(io.BytesIO(made), memory_limit=2 << 20) as archive:
        assert next(archive).read() == ENTRIES[0][1]
        next(archive)
        with pytest.raises(zul.Error) as caught:
            next(archive).read()  # 700000 bytes besides 1.5 MiB of decoders
        assert caught.value.status == zul.MEMORY_LIMIT
    out = io.BytesIO()
    with zul.create(out, memory_limit=2 << 20) as archive:
        with pytest.raises(zul.Error) as caught:
            archive.add_bytes("big.txt", text(3 << 20, 3))  # held whole: over the limit
        assert caught.value.status == zul.MEMORY_LIMIT
        archive.add_bytes("small.txt", b"small")
    with zul.open(io.BytesIO(out.getvalue())) as archive:
        assert contents(archive) == [("SMALL.TXT", b"small")]
    # To a path, the limit changes nothing in the archive, with a work directory or without.
    (tmp_path / "work").mkdir()
    for work in (None, tmp_path / "work"):
        with zul.create(tmp_path / "limited.zul", memory_limit=2 << 20,
                        work_directory=work) as archive:
            fill(archive)
        assert (tmp_path / "limited.zul").read_bytes() == made
    assert os.listdir(tmp_path / "work") == []
