// main/file_error.cpp: file_error
//
// The single way a reader, a writer or the parameter file gives up on a
// user's file. Callers release what they hold and remove any partly written
// output before calling it, so the user is left with no half-written result.
#include "main/failure.h"

#include <cstring>

void file_error(const char *filename, const char *problem)
{
    run_failure failure;
    failure.status = 1;
    failure.kind = VOREX_FAILURE_FILE;
    // A name too long for the message gives way from its start, so that the
    // problem, and the file's own name at the path's end, are read whole.
    const size_t name = strlen(filename), room = sizeof failure.message - 1;
    const size_t keep = room > strlen(problem) + 5 ? room - strlen(problem) - 5 : 0;
    if (name + 2 + strlen(problem) > room && name > keep)
        snprintf(failure.message, sizeof failure.message, "...%s: %s",
                 filename + (name - keep), problem);
    else
        snprintf(failure.message, sizeof failure.message, "%s: %s", filename, problem);
    failure.report[0] = '\0';
    throw failure;
}
