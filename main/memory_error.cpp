// main/memory_error.cpp: memory_error
//
// Memory that runs out fails the run with the allocator's own line for the
// report and a message that says how much was asked for, so that a user can
// tell a huge request (a setting too large) from a machine that is full.
#include "main/failure.h"

void memory_error(const char *report, size_t bytes)
{
    run_failure failure;
    failure.status = 1;
    failure.kind = VOREX_FAILURE_MEMORY;
    snprintf(failure.message, sizeof failure.message,
             "out of memory: an allocation of %zu bytes failed", bytes);
    snprintf(failure.report, sizeof failure.report, "%s%s", report, report[0] != '\0' ? "\n" : "");
    throw failure;
}
