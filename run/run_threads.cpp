// run/run_threads.cpp: run_threads
#include "run/run.h"
#include "main/failure.h"

#include <algorithm>
#include <thread>

// 0 becomes the core count, limited to VOREX_MAX_THREADS. When hardware_concurrency reports 0, it
// becomes 1, so an 8-core machine gets 8.
void run_threads(int threads, int *pcount)
{
    if (threads < 0 || threads > VOREX_MAX_THREADS)
        failure_throw(VOREX_FAILURE_SETTING, 1,
                      "threads: %d is outside 0..%d (0: as many as the machine has cores)",
                      threads, VOREX_MAX_THREADS);
    // hardware_concurrency may not know (0).
    if (threads == 0)
        threads = std::min(std::max(1, (int)std::thread::hardware_concurrency()),
                           VOREX_MAX_THREADS);
    *pcount = threads;
}
