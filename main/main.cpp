// main/main.cpp: main
//
// The tool: the classic run of the parameter file vorex_input.txt in the
// working directory, with progress on stdout, the diagnostic images written
// there, and a failure as one "error:" line on stderr with exit status 1.
// Command-line arguments are ignored.
#include "main/main.h"

#include <climits>
#include <cstdio>
#include <malloc.h>

static void print_line(void *context, const char *line)
{
    (void)context;
    fputs(line, stdout);
}

static void print_warning(void *context, const char *line)
{
    (void)context;
    fflush(stdout);
    fprintf(stderr, "warning: %s", line);
}

int main(int argc, char **argv)
{
    (void)argc, (void)argv;
    // Memory freed by one stage stays with the process for the next instead
    // of going back to the system: where a fresh page costs microseconds (as
    // on virtual machines), touching new pages stage after stage was a large
    // share of a run. Peak memory grows by a few per cent at most.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);

    const vorex_sink sink = {nullptr, print_line, nullptr, print_warning};
    vorex_failure failure;
    vorex_run_parameter_file(PARAMETER_FILE, "", &sink, &failure);
    if (failure.status != 0) {
        fflush(stdout);
        fprintf(stderr, "error: %s\n", failure.message);
        return failure.status;
    }
    return 0;
}
