// main/failure.h: how the library's procedures give up.
//
// Two kinds of failure. A broken internal invariant is a bug: error_handler
// prints one line on stderr and aborts. Everything a user can cause - a file
// that cannot be read or written, a setting the run cannot work with, memory
// that runs out - ends the current run, not the process: the procedure that
// finds it throws a run_failure, which unwinds to the library's entry point
// (vorex.h), and the entry point hands it to its caller as a vorex_failure.
// Only the tool's main turns it into a line on stderr and an exit status.
//
// Procedures that hold memory when they call something that may fail hold it
// in owned blocks (main/owned.h), which free themselves as the failure passes,
// so a failed run leaks nothing that its caller could not free.
#ifndef VOREX_MAIN_FAILURE_H
#define VOREX_MAIN_FAILURE_H

#include "run/vorex_internal.h"   // FAILURE_MESSAGE_SIZE, CANCELLED_MESSAGE, vorex_failure

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

[[noreturn]] void error_handler(const char *name);

// Thrown, never caught before an entry point.
struct run_failure {
    int status;                             // exit status the tool ends with (1, 2 for a request)
    int kind;                               // a vorex_failure_kind
    char message[FAILURE_MESSAGE_SIZE];     // "<file or setting>: <problem>", printed after "error: "
    char report[64];                        // a line for the report before it ("" for none)
};

// "error: <filename>: <problem>": a file the run cannot read or write, or a
// setting of a named file (the parameter file) it cannot work with.
[[noreturn]] void file_error(const char *filename, const char *problem);

// An allocation of `bytes` bytes that returned nothing; `report` is the
// allocator's own line ("malloc error in 'myMalloc'").
[[noreturn]] void memory_error(const char *report, size_t bytes);

// The caller asked for the run to stop (the sink's cancelled). The stage
// that notices ends the run with CANCELLED_MESSAGE; everything it holds is
// released on the way out, as for any failure.
[[noreturn]] void cancel_error();

// The pointers a caller handed the library's `function` where none may be
// null, each with its parameter's name: the first that is null fails the run
// with "<function>: <name> is null", a VOREX_FAILURE_REQUEST with status 2.
struct given_pointer {
    const void *pointer;
    const char *name;
};
void null_check(const char *function, std::initializer_list<given_pointer> given);

// Any other failure of a `kind` (vorex.h): the status the tool ends with and
// a printf-style message.
[[noreturn]] void failure_throw(int kind, int status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// What an entry point does with the run_failure it catches: the report line,
// when there is one, to the sink's report, then the status, kind and message
// to its caller.
void failure_hand_over(const run_failure *f, const vorex_sink *sink, vorex_failure *failure);

// The one way an entry point runs its body: *failure cleared, then whatever
// failure the body throws handed over. Only entry points catch.
template <typename Body>
void failure_catch(const vorex_sink *sink, vorex_failure *failure, Body body)
{
    failure->status = 0;
    failure->kind = VOREX_FAILURE_NONE;
    failure->message[0] = '\0';
    try {
        body();
    } catch (const run_failure &f) {
        failure_hand_over(&f, sink, failure);
    }
}

// Large pages for the part of a block of `bytes` bytes they can cover, where
// the system has them; blocks under a few of them are left alone. Not for
// blocks grown by realloc: a store grown a step at a time in mapped memory
// (glibc's, once MALLOC_TRIM_THRESHOLD_ is set, as Dask sets it) was then
// copied whole at every step, 12 s becoming minutes.
void memory_large_pages(void *block, size_t bytes);
constexpr size_t MEMORY_LARGE_BLOCK = (size_t)4 << 20;

// Allocate or fail the run. Byte counts are size_t so that callers can form
// them without 32-bit overflow.

inline void *myCalloc(size_t count, size_t size)
{
    void *block = calloc(count, size);
    if (block == nullptr)
        memory_error("calloc error in 'myCalloc'", count * size);
    if (count * size >= MEMORY_LARGE_BLOCK)
        memory_large_pages(block, count * size);
    return block;
}

// A large block starts on a large page, so that all of it can be on them:
// the matching term's tables are read block after block and its vertex
// tables in no order, and every 2 MiB page is one fault and one entry of the
// address cache where 4 KiB pages are 512.
inline void *myMalloc(size_t size)
{
    void *block = nullptr;
    if (size >= MEMORY_LARGE_BLOCK) {
        if (posix_memalign(&block, (size_t)2 << 20, size) != 0)
            block = nullptr;
    } else {
        block = malloc(size);
    }
    if (block == nullptr)
        memory_error("malloc error in 'myMalloc'", size);
    if (size >= MEMORY_LARGE_BLOCK)
        memory_large_pages(block, size);
    return block;
}

inline void *myRealloc(void *block, size_t size)
{
    void *moved = realloc(block, size);
    if (moved == nullptr)
        memory_error("realloc error in 'myRealloc'", size);
    return moved;
}

// Writers put their output in place through output/output_file.h, which also
// removes what a failed write leaves behind.

#endif
