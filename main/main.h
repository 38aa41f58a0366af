// main/main.h: failure conventions shared by every area.
//
// Two reactions end the run from anywhere: a broken internal invariant goes to
// error_handler (one line on stderr, abort), an allocation that returns nothing
// goes through the guarded allocators (one line on stdout, exit status 1).
// Problems with the user's files and settings end the run through
// file_error / setting_error: one line on stderr naming the file or setting,
// exit status 1.
#ifndef VOREX_MAIN_MAIN_H
#define VOREX_MAIN_MAIN_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>

[[noreturn]] void error_handler(const char *name);

// Ends the run over a file that cannot be read or written:
// "error: <filename>: <problem>" on stderr, exit status 1.
[[noreturn]] void file_error(const char *filename, const char *problem);

// Allocate or end the run. Byte counts are size_t so that callers can form
// them without 32-bit overflow.
inline void *myCalloc(size_t count, size_t size)
{
    void *block = calloc(count, size);
    if (block == nullptr) {
        printf("calloc error in 'myCalloc'\n");
        exit(1);
    }
    return block;
}

inline void *myMalloc(size_t size)
{
    void *block = malloc(size);
    if (block == nullptr) {
        printf("malloc error in 'myMalloc'\n");
        exit(1);
    }
    return block;
}

inline void *myRealloc(void *block, size_t size)
{
    void *moved = realloc(block, size);
    if (moved == nullptr) {
        printf("realloc error in 'myRealloc'\n");
        exit(1);
    }
    return moved;
}

#endif
