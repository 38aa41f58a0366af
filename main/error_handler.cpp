// main/error_handler.cpp: error_handler
//
// A broken invariant means the code itself is wrong, so the process aborts
// (no exit handlers) rather than pretending to finish.
#include "main/failure.h"

void error_handler(const char *name)
{
    fprintf(stderr, "FATAL ERROR in %s\n", name);
    fflush(stderr);
    abort();
}
