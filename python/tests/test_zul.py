"""The zul module as a Python user meets it: archives of real files round-tripped and
identical to the zul program's, and the statuses C callers get, as exceptions."""
import errno
import io
import os
import subprocess

import pytest

import zul

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ZUL = os.environ.get("ZUL_BINARY", "zul")


@pytest.fixture
def corpus(tmp_path):
    """Text, a manual page, runs and noise: every method zul picks, in a folder of its own."""
    files = {}
    for name in ("README.md", "docs/format.md", "docs/zul.1"):
        with open(os.path.join(ROOT, name), "rb") as f:
            files[os.path.basename(name).lower()] = f.read()
    files["runs.bin"] = b"".join(bytes([i % 7]) * (i % 300 + 1) for i in range(3000))
    files["noise.bin"] = bytes((i * 2654435761 >> 13) & 0xFF for i in range(100000))
    files["empty.txt"] = b""
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    return tmp_path, files


def ordered(names):
    return sorted(names, key=lambda n: [b - 256 if b > 127 else b for b in zul.stored_name(n).encode()])


def test_round_trip_matches_the_zul_program(corpus):
    folder, files = corpus
    names = ordered(files)
    with zul.create(folder / "mine.zul") as archive:
        for name in names:
            archive.add_file(folder / name)
    subprocess.run([ZUL, "an", "theirs"] + names, cwd=folder, check=True, capture_output=True)
    assert (folder / "mine.zul").read_bytes() == (folder / "THEIRS.ZUL").read_bytes()
    with zul.open(folder / "mine.zul") as archive:
        seen = [(e.name, e.read(), e.method, e.unpacked_size, e.mtime) for e in archive]
    assert [s[0] for s in seen] == [zul.stored_name(n) for n in names]
    for (stored, data, method, size, mtime), name in zip(seen, names):
        assert data == files[name], stored
        assert size == len(files[name])
        assert zul.METHOD_STORED <= method <= zul.METHOD_CRUNCHED
        assert abs(mtime - os.stat(folder / name).st_mtime) <= 2
    assert {s[2] for s in seen} >= {zul.METHOD_STORED, zul.METHOD_CRUNCHED}


def test_file_objects_and_streams(corpus):
    folder, files = corpus
    out = io.BytesIO()
    with zul.create(out) as archive:
        archive.add_bytes("a.txt", b"alpha " * 1000, mtime=1600000000)
        archive.add_bytes("b.txt", files["readme.md"])
    out.seek(0)
    with zul.open(out) as archive:
        a = next(archive)
    # The walk moved on: an entry left behind cannot be read any more.
    with pytest.raises(zul.Error) as caught:
        a.read()
    assert caught.value.status == zul.NOT_OPEN
    out.seek(0)
    with zul.open(out) as archive:
        entry = next(archive)
        assert entry.name == "A.TXT" and entry.mtime == 1600000000 // 2 * 2
        with entry.stream() as s:
            assert s.read(6) == b"alpha "
            assert s.read() == b"alpha " * 999
        with pytest.raises(zul.Error) as caught:
            entry.read()
        assert caught.value.status == zul.NOT_CURRENT
        entry = next(archive)
        assert entry.read() == files["readme.md"]
        with pytest.raises(StopIteration):
            next(archive)


def test_copy_leaves_out_an_entry_as_zul_d_does(corpus):
    folder, files = corpus
    names = ordered(files)
    subprocess.run([ZUL, "an", "all"] + names, cwd=folder, check=True, capture_output=True)
    with zul.open(folder / "ALL.ZUL") as old, zul.create(folder / "less.zul") as new:
        for entry in old:
            if entry.name != "RUNS.BIN":
                new.copy(entry)
    subprocess.run([ZUL, "dn", "all", "runs.bin"], cwd=folder, check=True, capture_output=True)
    assert (folder / "less.zul").read_bytes() == (folder / "ALL.ZUL").read_bytes()


def test_statuses_as_c_gets_them(tmp_path):
    with pytest.raises(zul.Error) as caught:
        zul.open(tmp_path / "none.zul")
    assert caught.value.status == zul.CANNOT_OPEN
    assert caught.value.errno == errno.ENOENT
    assert "none.zul" in str(caught.value)

    (tmp_path / "z.zip").write_bytes(b"PK\x03\x04" + b"\x00" * 26 + b"\x1a\x02" + b"\xff" * 27)
    with pytest.raises(zul.Error) as caught:
        zul.open(tmp_path / "z.zip")
    assert caught.value.status == zul.NOT_ARCHIVE
    with zul.open(tmp_path / "z.zip", recover=True) as archive:  # what a rescue tool sees
        assert [e.skipped for e in archive] == [30]

    with zul.create(tmp_path / "d.zul", store=True) as archive:
        archive.add_bytes("a.txt", b"the stored bytes")
    damaged = bytearray((tmp_path / "d.zul").read_bytes())
    damaged[-3] ^= 0x20  # a byte of the body
    with zul.open(io.BytesIO(bytes(damaged))) as archive:
        entry = next(archive)
        assert entry.method == zul.METHOD_STORED
        with pytest.raises(zul.Error) as caught:
            entry.read()
        assert caught.value.status == zul.BAD_CRC

    with pytest.raises(zul.Error) as caught:
        with zul.create(tmp_path / "o.zul") as archive:
            archive.add_bytes("b", b"b")
            archive.add_bytes("a", b"a")
    assert caught.value.status == zul.OUT_OF_ORDER
    assert not (tmp_path / "o.zul").exists()
    assert sorted(os.listdir(tmp_path)) == ["d.zul", "z.zip"]  # the dropped one left nothing

    with pytest.raises(zul.Error) as caught:
        zul.stored_name("a/b")
    assert caught.value.status == zul.BAD_NAME
    assert zul.stored_name("readme.text") == "README.TEX"
    assert zul.name_is_safe("A.TXT") and not zul.name_is_safe("..")


def test_version():
    assert zul.version().count(".") == 2
