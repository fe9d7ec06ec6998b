/* zulc: a C program built against the installed libzul.
 *
 *   zulc l ARCHIVE                  lists the entries: name, method, sizes
 *   zulc x ARCHIVE                  extracts every entry into the current directory
 *   zulc a ARCHIVE FILE...          makes ARCHIVE of the files (in order of stored names)
 *   zulc c FROM TO NAME             copies FROM's entries packed into TO, leaving NAME out
 *
 * An ARCHIVE, FROM or TO of "-" is standard input (read in order: a pipe will do) or
 * standard output, through the library's descriptor reader and writer.
 *
 * Exit code 0 when all went well; a failure prints the library's message. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zul/zul.h>

#if ZUL_VERSION_NUMBER < 100
#error "zulc needs libzul 0.1 or later"
#endif

static int failed(const char* step, zul_status s, const char* message) {
  fprintf(stderr, "zulc: %s: %s (%s)\n", step, zul_status_text(s), message);
  return 1;
}

static int write_to_file(void* context, const uint8_t* data, size_t size) {
  return fwrite(data, 1, size, (FILE*)context) == size;
}

static int list_or_extract(const char* path, int extract) {
  zul_reader* r = zul_reader_new();
  zul_entry e = ZUL_ENTRY_INIT;
  zul_status s;
  int code = 0;
  if (!r) return failed("zul_reader_new", ZUL_NO_MEMORY, "");
  s = strcmp(path, "-") == 0 ? zul_open_fd(r, 0, 0) : zul_open_path(r, path, 0);
  if (s != ZUL_OK) {
    code = failed("zul_open", s, zul_last_error(r));
    zul_reader_free(r);
    return code;
  }
  while ((s = zul_next_entry(r, &e)) == ZUL_OK) {
    FILE* out;
    if (!extract) {
      printf("%-12s %d %lld %lld\n", e.name, e.method, (long long)e.packed_size,
             (long long)e.unpacked_size);
      continue;
    }
    if (!zul_name_is_safe(e.name)) {
      fprintf(stderr, "zulc: %s: not a name to create\n", e.name);
      code = 1;
      continue;
    }
    out = fopen(e.name, "wb");
    if (!out) {
      perror(e.name);
      code = 1;
      continue;
    }
    s = zul_read_entry(r, &e, write_to_file, out);
    if (fclose(out) != 0 || s != ZUL_OK) code = failed(e.name, s, zul_last_error(r));
  }
  if (s != ZUL_END) code = failed("zul_next_entry", s, zul_last_error(r));
  zul_reader_free(r);
  return code;
}

static int compare_stored(const void* a, const void* b) {
  char x[13], y[13];
  if (zul_stored_name(*(char* const*)a, x) != ZUL_OK) x[0] = 0;
  if (zul_stored_name(*(char* const*)b, y) != ZUL_OK) y[0] = 0;
  return zul_compare_names(x, y);
}

static int create(const char* path, char** files, int count) {
  zul_writer* w = zul_writer_new();
  zul_status s;
  int i;
  if (!w) return failed("zul_writer_new", ZUL_NO_MEMORY, "");
  /* The archive takes its entries in order of their stored names. */
  qsort(files, (size_t)count, sizeof *files, compare_stored);
  s = strcmp(path, "-") == 0 ? zul_create_fd(w, 1) : zul_create_path(w, path);
  for (i = 0; s == ZUL_OK && i < count; ++i) s = zul_add_file(w, NULL, files[i], NULL);
  if (s == ZUL_OK) s = zul_finish(w);
  if (s != ZUL_OK) {
    i = failed("create", s, zul_writer_last_error(w));
    zul_writer_free(w); /* an unfinished archive leaves nothing behind */
    return i;
  }
  zul_writer_free(w);
  return 0;
}

static int copy_without(const char* from, const char* to, const char* left_out) {
  zul_reader* r = zul_reader_new();
  zul_writer* w = zul_writer_new();
  zul_entry e = ZUL_ENTRY_INIT;
  zul_status s = !r || !w                ? ZUL_NO_MEMORY
                 : strcmp(from, "-") == 0 ? zul_open_fd(r, 0, 0)
                                          : zul_open_path(r, from, 0);
  int code = 0;
  char stored[13];
  if (zul_stored_name(left_out, stored) != ZUL_OK) stored[0] = 0;
  if (s == ZUL_OK) s = strcmp(to, "-") == 0 ? zul_create_fd(w, 1) : zul_create_path(w, to);
  while (s == ZUL_OK && (s = zul_next_entry(r, &e)) == ZUL_OK)
    if (strcmp(e.name, stored) != 0) s = zul_copy_entry(w, r);
  if (s == ZUL_END) s = zul_finish(w);
  if (s != ZUL_OK)
    code = failed("copy", s, *zul_writer_last_error(w) ? zul_writer_last_error(w) : zul_last_error(r));
  zul_reader_free(r);
  zul_writer_free(w);
  return code;
}

int main(int argc, char** argv) {
  if (zul_version_number() / 100 != ZUL_VERSION_NUMBER / 100) {
    fprintf(stderr, "zulc: built for libzul %d, loaded %s\n", ZUL_VERSION_NUMBER, zul_version());
    return 1;
  }
  if (argc == 3 && strcmp(argv[1], "l") == 0) return list_or_extract(argv[2], 0);
  if (argc == 3 && strcmp(argv[1], "x") == 0) return list_or_extract(argv[2], 1);
  if (argc >= 4 && strcmp(argv[1], "a") == 0) return create(argv[2], argv + 3, argc - 3);
  if (argc == 5 && strcmp(argv[1], "c") == 0) return copy_without(argv[2], argv[3], argv[4]);
  fprintf(stderr, "usage: zulc l|x ARCHIVE, zulc a ARCHIVE FILE..., zulc c FROM TO NAME\n");
  return 2;
}
