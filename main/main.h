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

#ifdef VOREX_FUZZ
// The fuzz build only: file_error throws this instead of ending the process,
// so that a fuzz target catches it and goes on with the next input. Callers
// release what they hold before file_error, so nothing leaks past the catch.
// error_handler still aborts there: a broken invariant is a finding.
struct run_ended {
    int status;   // the exit status the tool would have ended with
};
#endif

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

// The run's settings, read from the parameter file in this order.
constexpr int FILENAME_SIZE = 80;            // a file name holds at most 79 characters
constexpr int DISPARITY_LIMIT = 1073741823;  // |min_d1|, |max_d1| at most 2^30 - 1
#define PARAMETER_FILE "vorex_input.txt"

struct vorex_parameters {
    char filename1[FILENAME_SIZE];       // image 1, whose disparity map is computed
    char filename2[FILENAME_SIZE];       // image 2
    int min_d1;                          // smallest disparity searched (may be negative)
    int max_d1;                          // largest disparity searched
    int sample_rate_spatial;             // grid cell size in pixels
    int sample_rate_range;               // grid cell size in grey levels
    int radius;                          // patch radius: 0, 2, 4, 7 or 12
    double lambda;                       // weight of the data term
    int max_iterations;                  // L-BFGS iteration limit, 0 for none
    int hash_table_size;                 // buckets of the vertex hash table
    int epsilon;                         // colour tolerance in grey levels
    char filename_disp1[FILENAME_SIZE];  // output disparity map
};

// Reads and echoes the twelve settings of `path`, warning about an unsupported
// radius. A file that cannot be read, a missing or malformed field, or a value
// that the run cannot work with ends the run through file_error, naming the
// setting, before anything heavy happens.
void read_parameter_file(const char *path, vorex_parameters *params);

// Removes a partly written output file before a writer gives up. Only a
// regular file is removed: a device or a symbolic link named as the output is
// never deleted (the tool may run as root).
void discard_output(const char *filename);
