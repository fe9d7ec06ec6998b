// The one exit path for errors, and the plain-message routines.
//
// fatal writes "\nABORT:- ", the message and "\n" to the error stream, flushes and closes
// every open file, removes the files zul created and has not finished (host/cleanup.h) and
// exits with 255.
#pragma once

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_FAILED = 2;  // the command ran to its end, but something asked of it failed
constexpr int EXIT_NO_MEMORY = 7;
constexpr int EXIT_FATAL = 255;

[[noreturn, gnu::format(printf, 1, 2)]] void fatal(const char* format, ...);
// Something the command was asked to do failed (a checksum, a file not read or not
// created, a pattern not found): the run ends with EXIT_FAILED instead of 0, whatever
// options W and N silence.
void record_failure();
// 0, or EXIT_FAILED once record_failure was called.
int command_exit_code();
// Ends the program with a code after flushing standard output and closing open files; when
// standard output or a file could not be written, fatal("Write fail (disk full?)") ends it
// instead.
[[noreturn]] void end_program(int code);

// Plain messages: always, only with notes on, only with warnings on. They go to standard
// output (the error stream after send_messages_to_error_stream). A note is flushed at once
// when standard output is a terminal, so that a line in progress ("Adding file: X
// analyzing, ") shows while the work goes on. A failed write to standard output ends the
// program through fatal("Write fail (disk full?)") like a failed write to any file.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void note(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void warning(const char* format, ...);
// "Get timestamp fail (%d)\n" and "Set timestamp fail (%d)\n" with the error number a
// stamp read or write returned: always, and on standard output even after
// send_messages_to_error_stream, as zul has always said them.
void say_get_stamp_failed(int err);
void say_set_stamp_failed(int err);
// From now on every plain message goes to the error stream: command P keeps standard output
// for the entries' bytes.
void send_messages_to_error_stream();
// True once send_messages_to_error_stream was called: standard output carries data.
bool messages_on_error_stream();
// A question for the person at the terminal, written out at once: where plain messages go,
// except that when standard output is not a terminal but the error stream is (`zul x arc >
// log`), it goes to the error stream, which the person who must answer it sees.
[[gnu::format(printf, 1, 2)]] void ask(const char* format, ...);

// A message on the error stream that does not end the run: the earlier of several faults
// that one fatal then closes (standard output is flushed first, as fatal does, so the two
// streams keep their order on one terminal).
[[gnu::format(printf, 1, 2)]] void report_error(const char* format, ...);

// fatal("Write fail (disk full?)") once a write to a file stream of the calling thread has
// failed (host/stream.h, failed_writes_here). Every plain message, the end of the program and
// each step of a command's walk ask first, so that the run ends before it says or does
// anything more. A worker thread's failed write only marks its stream: the worker reports it
// with its result.
void end_if_write_failed();
