// Helpers for benchmarks that run whole programs: timing a command, scratch directories,
// generated files and the shared corpus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs argv[0] with the arguments in `dir`, standard output to /dev/null; returns the wall
// time in seconds (negative when the program failed).
double time_command(const std::string& dir, const std::vector<std::string>& argv,
                    const std::string& stdout_path = "/dev/null");

// Runs argv[0] with the arguments in `dir` and ZULTHREADS=threads, standard output to
// /dev/null; returns its peak resident size in KiB (negative when the program failed).
long peak_rss_command(const std::string& dir, const std::vector<std::string>& argv, int threads);

// A scratch directory under $ZUL_BENCH_TMP (default /tmp), removed at exit.
std::string bench_dir(const std::string& name);

// Writes `size` bytes of mixed text-like data (deterministic) to path.
void write_mixed_file(const std::string& path, uint64_t size, uint32_t seed);

// The corpus directory: $ZUL_CORPUS, else built once into /tmp/zulcorpus by the shared
// make_corpus.sh. Empty when it cannot be had.
std::string corpus_dir();

// True when a program is on PATH.
bool have_program(const char* name);

extern const char* const ZUL;
