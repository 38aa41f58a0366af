// bench/quiet_stdout.h: QuietStdout
//
// Sends stdout to /dev/null while alive: the stages print as they go, and
// the benchmark's own report must stay readable.
#ifndef VOREX_BENCH_QUIET_STDOUT_H
#define VOREX_BENCH_QUIET_STDOUT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

struct QuietStdout {
    int saved;
    QuietStdout()
    {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout()
    {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;
};

#endif
