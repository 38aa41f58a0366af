// main/file_error.cpp: file_error
//
// The single way a reader, a writer or the parameter file gives up on a
// user's file. Callers release what they hold and remove any partly written
// output before calling it, so the user is left with no half-written result.
#include "main/failure.h"

void file_error(const char *filename, const char *problem)
{
    run_failure failure;
    failure.status = 1;
    failure.kind = VOREX_FAILURE_FILE;
    snprintf(failure.message, sizeof failure.message, "%s: %s", filename, problem);
    failure.report[0] = '\0';
    throw failure;
}
