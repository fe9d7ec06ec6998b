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
  ZUL_BAD_ARGUMENT = 20   /* a null pointer or a struct size the library does not know */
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

/* A new archive being written. The entries go to a new hidden file beside the path
 * (".zul-" and 8 letters or digits, mode 0600), which zul_finish renames over the path:
 * until then whatever stands there is untouched, and a writer freed or dropped unfinished
 * removes its file and leaves nothing behind (a process killed meanwhile leaves it: libzul
 * installs no signal handlers). It owns about 1.5 MiB and the crunched form of the largest
 * entry so far, measured in memory up to 16 MiB and beyond that in a work file beside the
 * archive ("$ZULTEMP.CRN", or a hidden name of its own when another program holds that). */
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

/* Adds an entry with `size` bytes from `data` (null when size is 0), stamped with `date`
 * and `time` (DOS-packed, see zul_entry; zul_to_dos_stamp makes them), under the stored
 * name zul_stored_name makes of `name`. Entries must come in ascending order of their stored
 * names, compared byte by byte as signed 8-bit values ("A" < "A.C" < "B").
 * Returns ZUL_OK (and, when `added` is not null, the entry as written), or, with nothing
 * written: ZUL_BAD_NAME, ZUL_OUT_OF_ORDER (an equal name included), ZUL_TOO_LARGE,
 * ZUL_BAD_STAMP (a date or time no valid stamp has: date 0, month 0 or 13, day 0, hour 24,
 * minute 60, 60 seconds or more); ZUL_WRITE_FAILED when writing failed (the writer then only
 * accepts being dropped), ZUL_NOT_OPEN, ZUL_NO_MEMORY, ZUL_BAD_ARGUMENT. */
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
 * checksum, sizes, method) and packed bytes, without unpacking them. The stored name must
 * sort after the previous entry's. ZUL_OK, ZUL_OUT_OF_ORDER, ZUL_BAD_NAME (a name no entry
 * may have), ZUL_NOT_CURRENT (no current entry, or its body was read), ZUL_TRUNCATED (the
 * body runs past the end of the archive: nothing written), ZUL_READ_FAILED,
 * ZUL_WRITE_FAILED, ZUL_NOT_OPEN, ZUL_NO_MEMORY, ZUL_BAD_ARGUMENT. Afterwards zul_next_entry
 * goes on with the next entry of `r`. */
ZUL_EXPORT zul_status zul_copy_entry(zul_writer* w, zul_reader* r);

/* Ends the archive: writes the end marker, gives the file the stamp of its newest entry
 * (1980-01-01 00:00 when there is none) and the permission bits of the regular file it
 * replaces (else 0666 less the umask), writes it out to the disk and renames it over the
 * path in one step (a symbolic link there is replaced, not followed). ZUL_OK, or
 * ZUL_WRITE_FAILED (the new file is removed, the path untouched), ZUL_NOT_OPEN. The writer
 * is closed afterwards either way and may create another archive. */
ZUL_EXPORT zul_status zul_finish(zul_writer* w);
/* Gives an unfinished archive up: its new file is removed, the path is untouched. */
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
