/* libzul: reading and writing .ZUL archives, the C interface.
 *
 * An archive is a sequence of entries, each one file's bytes under a stored name (an 8.3
 * upper-case name such as "README.TXT"), with its packed and unpacked sizes, the method it
 * is packed by, its modification stamp and a 16-bit checksum of its bytes. libzul prints
 * nothing, never ends the program and keeps no state outside its handles, so two threads may
 * each work on handles of their own at the same time; one handle is used by one thread at a
 * time. Nothing is thrown or longjmp'd: every call that can fail returns a zul_status.
 *
 * Reading:
 *
 *   zul_reader* r = zul_reader_new();
 *   if (!r || zul_open_path(r, "src.zul", 0) != ZUL_OK) ... zul_last_error(r) ...;
 *   zul_entry e = ZUL_ENTRY_INIT;
 *   zul_status s;
 *   while ((s = zul_next_entry(r, &e)) == ZUL_OK) {
 *     char buf[4096];
 *     int64_t n;
 *     while ((n = zul_read(r, buf, sizeof buf)) > 0) ... n bytes ...;
 *     if (n < 0) ... the status -n: ZUL_BAD_CRC, ZUL_TRUNCATED, ...;
 *   }
 *   if (s != ZUL_END) ...;            the walk stopped early
 *   zul_reader_free(r);
 *
 * Writing (entries in ascending order of their stored names):
 *
 *   zul_writer* w = zul_writer_new();
 *   zul_create_path(w, "new.zul");
 *   zul_add_buffer(w, "a.txt", data, size, date, time, NULL);
 *   zul_add_file(w, NULL, "notes/b.txt", NULL);   stored as "B.TXT", stamped like the file
 *   if (zul_finish(w) != ZUL_OK) ...;            new.zul exists only after this
 *   zul_writer_free(w);
 *
 * Strings are NUL-terminated and borrowed for the call only, unless a call says otherwise.
 * Paths are host paths used exactly as given. Link with -lzul (pkg-config zul) or zul::zul
 * (find_package(zul)). The header is C99 and C++. */
#ifndef ZUL_ZUL_H
#define ZUL_ZUL_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZUL_EXPORT __attribute__((visibility("default")))
#else
#define ZUL_EXPORT
#endif

#define ZUL_VERSION_MAJOR 0
#define ZUL_VERSION_MINOR 1
#define ZUL_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch: 100 for 0.1.0. */
#define ZUL_VERSION_NUMBER (ZUL_VERSION_MAJOR * 10000 + ZUL_VERSION_MINOR * 100 + ZUL_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* What a call came to. The values are fixed forever: new ones are only ever appended. */
typedef enum zul_status {
  ZUL_OK = 0,             /* done */
  ZUL_END = 1,            /* zul_next_entry: no more entries (end marker, end of the data) */
  ZUL_CANNOT_OPEN = 2,    /* the archive or file cannot be opened, or the archive created */
  ZUL_READ_FAILED = 3,    /* reading the archive or a file failed part way (I/O error) */
  ZUL_NOT_ARCHIVE = 4,    /* the data does not begin with an entry */
  ZUL_BAD_HEADER = 5,     /* a header is damaged: the archive cannot be walked beyond it */
  ZUL_NEWER_METHOD = 6,   /* an entry has a method of 8 to 127, written by a newer program */
  ZUL_TRUNCATED = 7,      /* the archive ends inside the entry's header or packed bytes */
  ZUL_BAD_CRC = 8,        /* the entry unpacked, but its checksum does not match */
  ZUL_BAD_DATA = 9,       /* the packed bytes are malformed, or unpack past the entry's size */
  ZUL_NOT_CURRENT = 10,   /* the entry is not the one zul_next_entry gave last, or was read */
  ZUL_SINK_FAILED = 11,   /* zul_read_entry: the sink returned 0 */
  ZUL_BAD_NAME = 12,      /* the name is empty, names a directory or drive, or holds a control byte */
  ZUL_OUT_OF_ORDER = 13,  /* the stored name does not sort after the previous entry's */
  ZUL_TOO_LARGE = 14,     /* the bytes are 2 GiB or more (sizes are signed 32-bit) */
  ZUL_FILE_CHANGED = 15,  /* zul_add_file: the file kept changing while it was packed, or the
                             work file it was crunched into was changed by another process */
  ZUL_WRITE_FAILED = 16,  /* writing the new archive failed (disk full, I/O error) */
  ZUL_NOT_OPEN = 17,      /* the handle is not open (never opened, finished, or null) */
  ZUL_NO_MEMORY = 18,     /* memory ran out */
  ZUL_BAD_STAMP = 19,     /* a date or time that is no valid DOS-packed stamp */
  ZUL_BAD_ARGUMENT = 20,  /* a null pointer or a struct size the library does not know */
  ZUL_MEMORY_LIMIT = 21   /* the call needs more memory than the handle's limit allows
                             (zul_reader_set_memory_limit, zul_writer_set_memory_limit) */
} zul_status;

/* A short English text for a status ("ok", "bad checksum", ...; "unknown status" for a
 * value this library does not know), never null, never freed. */
ZUL_EXPORT const char* zul_status_text(int status);

/* The library's version: "major.minor.patch", and ZUL_VERSION_NUMBER as the library was
 * built (compare with the header's to detect a mismatch at run time). */
ZUL_EXPORT const char* zul_version(void);
ZUL_EXPORT int zul_version_number(void);

/* Method values: how an entry's bytes are packed. */
#define ZUL_METHOD_STORED 2        /* the bytes unchanged (an old method 1 reads as 2) */
#define ZUL_METHOD_PACKED 3        /* run-length packed */
#define ZUL_METHOD_SQUEEZED 4      /* run-length packed, then Huffman squeezed */
#define ZUL_METHOD_CRUNCHED_OLD 5  /* 12-bit LZW without run-length packing (read only) */
#define ZUL_METHOD_CRUNCHED 6      /* run-length packed, then 12-bit LZW crunched */
#define ZUL_METHOD_CRUNCHED_MULT 7 /* the same with another hash (read only) */

/* One entry as its header describes it. The caller sets `size` to sizeof(zul_entry) as its
 * header knows it (ZUL_ENTRY_INIT does); the library fills no byte beyond it, so a program
 * built against this header keeps working when later versions append fields. */
typedef struct zul_entry {
  size_t size;            /* sizeof(zul_entry), set by the caller */
  char name[16];          /* stored name, NUL-terminated: the header's bytes up to their NUL
                             (at most 13), as they are; a damaged archive may hold any bytes
                             here: check with zul_name_is_safe before making a file of it */
  int method;             /* ZUL_METHOD_STORED to ZUL_METHOD_CRUNCHED_MULT */
  int64_t packed_size;    /* bytes of the body in the archive (a damaged header's negative
                             size reads as given and counts as 0) */
  int64_t unpacked_size;  /* bytes the body unpacks to, by the header: reads stop there */
  uint16_t date;          /* modification date, DOS-packed: bits 15-9 year - 1980, 8-5
                             month, 4-0 day */
  uint16_t time;          /* bits 15-11 hour, 10-5 minute, 4-0 seconds / 2 (local time) */
  uint16_t crc;           /* CRC-16 (reflected polynomial 0xA001, initial 0) of the bytes */
  int64_t skipped;        /* ZUL_OPEN_RECOVER: damaged bytes passed over just before this
                             entry (with ZUL_END: before the end of the data); else 0 */
  int64_t body_offset;    /* where the packed bytes begin in the archive */
} zul_entry;
#define ZUL_ENTRY_INIT {sizeof(zul_entry), {0}, 0, 0, 0, 0, 0, 0, 0, 0}

/* ------------------------------------------------------------------------------------ */
/* Reading */

/* An archive open for reading: its source, its buffers (about 2 MiB once an entry has been
 * read) and its last error. Made by zul_reader_new (null when memory ran out), freed with
 * everything it owns by zul_reader_free (null is accepted). Opening an open reader closes
 * what it held first. */
typedef struct zul_reader zul_reader;
ZUL_EXPORT zul_reader* zul_reader_new(void);
ZUL_EXPORT void zul_reader_free(zul_reader* r);

/* Opening flags. Without ZUL_OPEN_RECOVER the walk is strict: data that does not begin
 * with an entry marker (an empty file included) is ZUL_NOT_ARCHIVE at the open, and damage
 * where a later header should begin is ZUL_BAD_HEADER. With it the walk recovers as the zul
 * program does: damaged bytes are passed over up to the next entry marker followed by a
 * method of 0 to 7 and counted in zul_entry.skipped; damage before the first entry with no
 * marker after it is ZUL_NOT_ARCHIVE from zul_next_entry, and an empty file is an empty
 * archive. */
#define ZUL_OPEN_RECOVER 1u

/* Opens the archive at `path`. ZUL_OK, ZUL_CANNOT_OPEN (missing, unreadable, a directory),
 * ZUL_NOT_ARCHIVE, ZUL_READ_FAILED, ZUL_NO_MEMORY, ZUL_BAD_ARGUMENT. */
ZUL_EXPORT zul_status zul_open_path(zul_reader* r, const char* path, unsigned flags);
/* Reads the archive from the `size` bytes at `data`, which the caller keeps unchanged
 * until the reader is closed or freed (they are not copied). */
ZUL_EXPORT zul_status zul_open_memory(zul_reader* r, const void* data, size_t size,
                                      unsigned flags);
/* Reads the archive from the descriptor `fd`, from its current offset, in order and never
 * seeking, so a pipe or socket will do: entries not read are read past, and an entry once
 * passed cannot be read or copied again. The reader reads through a duplicate of `fd` of
 * its own (closed by zul_close or zul_reader_free); `fd` stays the caller's, to close, and
 * its offset moves as the reader reads (by up to 256 KiB ahead of what was asked for).
 * zul_entry.body_offset counts from where the reading began. ZUL_OK, ZUL_CANNOT_OPEN (the
 * descriptor cannot be duplicated: zul_last_errno says why), ZUL_NOT_ARCHIVE,
 * ZUL_READ_FAILED (the read's errno kept), ZUL_NO_MEMORY, ZUL_BAD_ARGUMENT (a negative fd). */
ZUL_EXPORT zul_status zul_open_fd(zul_reader* r, int fd, unsigned flags);

/* Gives up to `n` bytes of the archive into `buf`: returns how many (at most `n`), 0 at the
 * end of the data, or -1 on failure with errno set to the cause (EIO is kept when errno is
 * left 0). Called only from the reader's calls, on their thread, in order. */
typedef int64_t (*zul_read_fn)(void* context, void* buf, size_t n);
/* Reads the archive from `read`, called with `context`, in order as zul_open_fd reads a
 * descriptor. `context` is the caller's and must stay valid until the reader is closed,
 * reopened or freed. A failure of `read` (or a count above `n`) is ZUL_READ_FAILED from the
 * call that needed the bytes, with its errno in zul_last_errno. ZUL_OK, ZUL_NOT_ARCHIVE,
 * ZUL_READ_FAILED, ZUL_NO_MEMORY, ZUL_BAD_ARGUMENT (null `read`). */
ZUL_EXPORT zul_status zul_open_callback(zul_reader* r, zul_read_fn read, void* context,
                                        unsigned flags);

/* Limits what the reader allocates to unpack: its decoders (about 1.5 MiB, made when the
 * first entry is read) and, for zul_read, the current entry held whole (its declared
 * unpacked size). `bytes` 0 means no limit (the default); the archive's read buffer
 * (256 KiB) is not counted. A zul_read_entry or zul_read that would pass the limit returns
 * ZUL_MEMORY_LIMIT having read nothing: the entry stays current (zul_read_entry, whose sink
 * takes the bytes block by block, may still read an entry too large to pull). ZUL_OK, or
 * ZUL_BAD_ARGUMENT for a null reader. The limit stays across opens. */
ZUL_EXPORT zul_status zul_reader_set_memory_limit(zul_reader* r, uint64_t bytes);
/* Closes what the reader holds; it may be opened again. */
ZUL_EXPORT void zul_close(zul_reader* r);

/* Reads the next entry's header into `*e` (e->size set), passing over the body of the entry
 * before it when that was not read. Returns:
 *   ZUL_OK          `*e` describes the entry; its body may be read.
 *   ZUL_END         no more entries: the end marker, or the end of the data where the next
 *                   entry would begin.
 *   ZUL_NOT_ARCHIVE, ZUL_BAD_HEADER, ZUL_NEWER_METHOD (e->name and e->method filled),
 *   ZUL_READ_FAILED the walk cannot go on; every later call returns the same status.
 *   ZUL_NOT_OPEN, ZUL_BAD_ARGUMENT (null `e`, or e->size below this structure's first
 *                   version), ZUL_NO_MEMORY.
 * A header cut short by the end of the data gives ZUL_OK; reading it says ZUL_TRUNCATED. */
ZUL_EXPORT zul_status zul_next_entry(zul_reader* r, zul_entry* e);

/* Receives unpacked bytes; returns nonzero to go on, 0 to stop. The block is valid only
 * during the call. */
typedef int (*zul_sink)(void* context, const uint8_t* data, size_t size);

/* Unpacks the entry zul_next_entry gave last (`e`, or null for "the current one") and
 * hands its bytes to `sink` in blocks of up to 256 KiB, with the checksum checked. No more
 * than e->unpacked_size bytes are delivered. Returns ZUL_OK, or:
 *   ZUL_BAD_CRC     all bytes delivered, but their checksum does not match;
 *   ZUL_TRUNCATED   the archive ends inside the entry: what could be unpacked was delivered;
 *   ZUL_BAD_DATA    the packed bytes are malformed, or unpack to more than the header's
 *                   unpacked size: what came before was delivered;
 *   ZUL_SINK_FAILED the sink returned 0 (it got nothing more);
 *   ZUL_NOT_CURRENT the entry is not the current one, or was read already (nothing done);
 *   ZUL_READ_FAILED, ZUL_NOT_OPEN, ZUL_NO_MEMORY.
 * Afterwards zul_next_entry goes on with the next entry. */
ZUL_EXPORT zul_status zul_read_entry(zul_reader* r, const zul_entry* e, zul_sink sink,
                                     void* context);

/* Pulls the current entry's bytes: copies up to `n` of them into `buf` and returns how many
 * (more than 0), 0 once every byte was delivered with the checksum matching, or a negative
 * status (-ZUL_BAD_CRC after the last byte, -ZUL_TRUNCATED, -ZUL_BAD_DATA, -ZUL_NOT_CURRENT
 * when no entry is current, ...). The first call unpacks the entry into the reader (at most
 * its declared unpacked size is held), later calls hand it out; zul_next_entry drops it. */
ZUL_EXPORT int64_t zul_read(zul_reader* r, void* buf, size_t n);

/* The error number (errno) of the last failure of a call on this handle that had one, and
 * a message naming the file and the cause ("cannot open: data/x.zul: No such file or
 * directory"); 0 and "" when the last call succeeded. The text is owned by the handle and
 * valid until its next call. */
ZUL_EXPORT int zul_last_errno(const zul_reader* r);
ZUL_EXPORT const char* zul_last_error(const zul_reader* r);

/* ------------------------------------------------------------------------------------ */
/* Writing */

/* A new archive being written: to a path (zul_create_path), a descriptor (zul_create_fd)
 * or a write callback (zul_create_callback). For a path the entries go to a new hidden file
 * beside it (".zul-" and 8 letters or digits, mode 0600), which zul_finish renames over the
 * path: until then whatever stands there is untouched, and a writer freed or dropped
 * unfinished removes its file and leaves nothing behind (a process killed meanwhile leaves
 * it: libzul installs no signal handlers). It owns about 1.5 MiB, and while an entry is
 * packed its crunched form up to 16 MiB and its run-length form up to 64 MiB in memory.
 * Crunched output beyond that goes to a work file only in a directory the caller names
 * (zul_set_work_directory); without one no file but the archive is ever made, and a large
 * entry that crunching makes smallest is crunched a second time instead (the archive is the
 * same). */
typedef struct zul_writer zul_writer;
ZUL_EXPORT zul_writer* zul_writer_new(void);
ZUL_EXPORT void zul_writer_free(zul_writer* w);

/* How entries are packed: ZUL_PACK_BEST (the default) by the method that makes them
 * smallest, exactly as `zul a`; ZUL_PACK_STORE stored unchanged, as `zul s`. */
#define ZUL_PACK_BEST 0
#define ZUL_PACK_STORE 1
/* Sets the packing of the entries added from now on. ZUL_OK, ZUL_BAD_ARGUMENT. */
ZUL_EXPORT zul_status zul_set_packing(zul_writer* w, int packing);

/* Starts a new archive to be put at `path` (a writer still writing is dropped first). ZUL_OK,
 * ZUL_CANNOT_OPEN (the directory of `path` cannot take a new file, `path` is a directory,
 * or a file there this user may not write), ZUL_NO_MEMORY, ZUL_BAD_ARGUMENT. */
ZUL_EXPORT zul_status zul_create_path(zul_writer* w, const char* path);

/* Starts a new archive written to the descriptor `fd` from its current offset (a writer
 * still writing is dropped first). The writer writes through a duplicate of `fd` of its
 * own, closed when the archive is finished or dropped; `fd` stays the caller's. On a
 * regular file each entry's header is written over in place once its body is packed; on
 * anything else (a pipe, a socket) the bytes go out strictly in order, and each entry is
 * packed whole into memory first (at most its input's size: see
 * zul_writer_set_memory_limit). zul_finish writes the end marker and hands every byte to
 * `fd`: it neither stamps, syncs nor closes the caller's file. Dropping the writer leaves
 * what was already written there. ZUL_OK, ZUL_CANNOT_OPEN (the descriptor cannot be
 * duplicated, with its errno), ZUL_NO_MEMORY, ZUL_BAD_ARGUMENT (a negative fd). */
ZUL_EXPORT zul_status zul_create_fd(zul_writer* w, int fd);

/* Takes `n` bytes of the archive from `data` (valid during the call only): returns how
 * many it took (1 to `n`: the rest is offered again), or 0 or -1 on failure, with errno
 * set to the cause (EIO is kept when errno is left 0). */
typedef int64_t (*zul_write_fn)(void* context, const void* data, size_t n);
/* Starts a new archive handed to `write`, called with `context` (the caller's, valid until
 * the archive is finished or dropped), in order and in blocks of up to 256 KiB, as to a
 * pipe by zul_create_fd. A failure of `write` is ZUL_WRITE_FAILED with its errno in
 * zul_writer_last_errno, and the writer then only accepts being dropped. ZUL_OK,
 * ZUL_NO_MEMORY, ZUL_BAD_ARGUMENT (null `write`). */
ZUL_EXPORT zul_status zul_create_callback(zul_writer* w, zul_write_fn write, void* context);

/* Limits what the writer allocates to pack: the packer itself (about 760 KiB), the crunched
 * and run-length forms it keeps in memory while it measures an entry (up to 16 and 64 MiB
 * otherwise; under a limit each gets at most half of what is left, the rest being made again
 * or put in the work file: the archive is the same), and on an output that goes out in
 * order the entry packed whole (counted as its input's size). `bytes` 0 means no limit (the
 * default); stream buffers (256 KiB each) are not counted. An entry that cannot be packed
 * within the limit is ZUL_MEMORY_LIMIT from zul_add_buffer or zul_add_file, with nothing
 * written: the writer goes on. ZUL_OK, or ZUL_BAD_ARGUMENT for a null writer. */
ZUL_EXPORT zul_status zul_writer_set_memory_limit(zul_writer* w, uint64_t bytes);

/* Names the directory where crunched output too large for memory may go: a work file
 * "$ZULTEMP.CRN" there (mode 0600, never through a symbolic link; a hidden name of its own
 * beside it when another program holds that name; removed when the entry is written). Null
 * or "" (the default): no work file anywhere. It takes effect for the next entry added and
 * stays across archives. The string is copied. A directory that cannot take the file is no
 * error: the output is then made again, as without one. ZUL_OK, ZUL_NO_MEMORY,
 * ZUL_BAD_ARGUMENT (a null writer). */
ZUL_EXPORT zul_status zul_set_work_directory(zul_writer* w, const char* directory);

/* Adds an entry with `size` bytes from `data` (null when size is 0), stamped with `date`
 * and `time` (DOS-packed, see zul_entry; zul_to_dos_stamp makes them), under the stored
 * name zul_stored_name makes of `name`. Entries must come in ascending order of their stored
 * names, compared byte by byte as signed 8-bit values ("A" < "A.C" < "B").
 * Returns ZUL_OK (and, when `added` is not null, the entry as written), or, with nothing
 * written: ZUL_BAD_NAME, ZUL_OUT_OF_ORDER (an equal name included), ZUL_TOO_LARGE,
 * ZUL_BAD_STAMP (a date or time no valid stamp has: date 0, month 0 or 13, day 0, hour 24,
 * minute 60, 60 seconds or more); ZUL_WRITE_FAILED when writing failed (the writer then only
 * accepts being dropped), ZUL_MEMORY_LIMIT, ZUL_NOT_OPEN, ZUL_NO_MEMORY, ZUL_BAD_ARGUMENT. */
ZUL_EXPORT zul_status zul_add_buffer(zul_writer* w, const char* name, const void* data,
                                     size_t size, uint16_t date, uint16_t time, zul_entry* added);
/* The same with the stamp as seconds since the epoch (local time; times before 1980 are
 * stamped 1980-01-01, after 2107 2107-12-31 23:59:58). */
ZUL_EXPORT zul_status zul_add_buffer_at(zul_writer* w, const char* name, const void* data,
                                        size_t size, int64_t when, zul_entry* added);

/* Adds the file at `path` stamped with its modification time, under the stored name of
 * `name`, or of the last component of `path` when `name` is null or empty. Returns what
 * zul_add_buffer does, and ZUL_CANNOT_OPEN (the file cannot be opened, is a directory, or
 * is the new archive itself), ZUL_READ_FAILED and ZUL_FILE_CHANGED (nothing was added). */
ZUL_EXPORT zul_status zul_add_file(zul_writer* w, const char* name, const char* path,
                                   zul_entry* added);

/* Copies the entry zul_next_entry gave `r` last into `w` as it stands: header (name, stamp,
 * checksum, sizes, method) and packed bytes, without unpacking them (nothing is held in
 * memory: the bytes pass through). On an output that goes out in order, an entry found cut
 * short only part way through its body has its start written all the same: ZUL_TRUNCATED,
 * and the writer then only accepts being dropped. The stored name must
 * sort after the previous entry's. ZUL_OK, ZUL_OUT_OF_ORDER, ZUL_BAD_NAME (a name no entry
 * may have), ZUL_NOT_CURRENT (no current entry, or its body was read), ZUL_TRUNCATED (the
 * body runs past the end of the archive: nothing written), ZUL_READ_FAILED,
 * ZUL_WRITE_FAILED, ZUL_NOT_OPEN, ZUL_NO_MEMORY, ZUL_BAD_ARGUMENT. Afterwards zul_next_entry
 * goes on with the next entry of `r`. */
ZUL_EXPORT zul_status zul_copy_entry(zul_writer* w, zul_reader* r);

/* Ends the archive. For a path: writes the end marker, gives the file the stamp of its
 * newest entry (1980-01-01 00:00 when there is none) and the permission bits of the regular
 * file it replaces (else 0666 less the umask), writes it out to the disk and renames it
 * over the path in one step (a symbolic link there is replaced, not followed). ZUL_OK, or
 * ZUL_WRITE_FAILED (the new file is removed, the path untouched), ZUL_NOT_OPEN. For a
 * descriptor or a callback: writes the end marker and hands over every byte still held;
 * ZUL_OK, or ZUL_WRITE_FAILED with the write's errno. The writer is closed afterwards
 * either way and may create another archive. */
ZUL_EXPORT zul_status zul_finish(zul_writer* w);
/* Gives an unfinished archive up: its new file is removed, the path is untouched. A
 * descriptor or callback keeps what it was handed already, and gets nothing more. */
ZUL_EXPORT void zul_drop(zul_writer* w);

/* As zul_last_errno and zul_last_error, for a writer. */
ZUL_EXPORT int zul_writer_last_errno(const zul_writer* w);
ZUL_EXPORT const char* zul_writer_last_error(const zul_writer* w);

/* ------------------------------------------------------------------------------------ */
/* Names and stamps */

/* Writes the stored name of a file name into `out` (13 bytes: 12 and the NUL), the way zul
 * makes one: cut to 8.3 (the part before the first dot to 8 characters, the dot and what
 * follows to 4) and letters a to z upper-cased: "readme.text" is "README.TEX". ZUL_OK, or
 * ZUL_BAD_NAME (empty, ".", "..", holding '/', '\', ':' or a byte below 0x20 or 0x7F),
 * ZUL_BAD_ARGUMENT. Writers take entries in the order zul_compare_names gives these. */
ZUL_EXPORT zul_status zul_stored_name(const char* name, char out[13]);
/* Compares stored names as the archive orders them: byte by byte as signed 8-bit values.
 * Negative, 0 or positive. */
ZUL_EXPORT int zul_compare_names(const char* a, const char* b);
/* 1 when extraction would create a file of this entry name in the current directory, 0 for
 * a name it refuses: empty, ".", "..", holding '/', '\' or ':' or a control byte. */
ZUL_EXPORT int zul_name_is_safe(const char* name);

/* DOS-packed stamps from and to seconds since the epoch (local time). zul_to_dos_stamp
 * clamps to 1980-2107 and rounds odd seconds down: ZUL_OK, or ZUL_BAD_STAMP when the local
 * time cannot be formed. zul_from_dos_stamp: ZUL_OK, or ZUL_BAD_STAMP for fields out of
 * range (what zul_add_buffer refuses). */
ZUL_EXPORT zul_status zul_to_dos_stamp(int64_t when, uint16_t* date, uint16_t* time);
ZUL_EXPORT zul_status zul_from_dos_stamp(uint16_t date, uint16_t time, int64_t* when);
/* 1 when date and time form a valid stamp: year 1980-2107, month 1-12, a day of that
 * month, hour 0-23, minute 0-59, seconds 0-58. */
ZUL_EXPORT int zul_stamp_is_valid(uint16_t date, uint16_t time);

#ifdef __cplusplus
}
#endif

#endif
