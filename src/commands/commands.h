// The command routines, one family per file, called by the driver's dispatch table.
// Patterns are the upper-cased words after the archive word; they are compared in place.
#pragma once

void list_archive(int count, char** patterns);
void extract_entries(int count, char** patterns, bool to_stdout);
void test_archive();
// Add (A) puts every file in; move (M) then deletes the files it put in; update (U) replaces
// only entries older than their file; freshen (F) is update that adds no new entries.
enum class AddMode { ADD, MOVE, UPDATE, FRESHEN };
// `typed` holds the same patterns as the user typed them: the files are found by those.
void add_files(int count, char** patterns, char** typed, AddMode mode);
void delete_entries(int count, char** patterns);
void convert_entries(int count, char** patterns);
void run_entries(int count, char** patterns);
