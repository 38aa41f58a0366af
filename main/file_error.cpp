// main/file_error.cpp: file_error
//
// The single way a reader or writer gives up on a user's file. Callers release
// what they hold and remove any partly written output before calling it, so the
// user is left with no half-written result.
#include "main/main.h"

void file_error(const char *filename, const char *problem)
{
    fflush(stdout);
    fprintf(stderr, "error: %s: %s\n", filename, problem);
#ifdef VOREX_FUZZ
    throw run_ended{1};
#endif
    exit(1);
}
