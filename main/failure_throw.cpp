// main/failure_throw.cpp: failure_throw
#include "main/failure.h"

#include <cstdarg>

void failure_throw(int kind, int status, const char *format, ...)
{
    run_failure failure;
    failure.status = status;
    failure.kind = kind;
    va_list args;
    va_start(args, format);
    // A message too long for the buffer is cut short, still ending in a NUL.
    vsnprintf(failure.message, sizeof failure.message, format, args);
    va_end(args);
    // With no report line, failure_hand_over sends nothing to the sink's report.
    failure.report[0] = '\0';
    throw failure;
}
