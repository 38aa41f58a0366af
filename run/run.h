// run/run.h: the one path every run takes - read a pair and check it,
// compute its map - whichever entry point started it. These throw; only the
// entry points (vorex.h) catch, through failure_catch.
#ifndef VOREX_RUN_RUN_H
#define VOREX_RUN_RUN_H

#include "run/vorex_internal.h"

// Reads image 1 and image 2 into RGB image arrays, the reader chosen by each
// name, and fails the run unless they have one size. The caller frees both
// arrays however the run ends. With `classic`, an unknown extension is
// reported to `sink` in the two lines the classic run has always printed.
void run_read_pair(const char *filename1, const char *filename2, bool classic,
                   const vorex_sink *sink, int *pwidth, int *pheight, int **pI1_arr,
                   int **pI2_arr);

// The format of `name` (image_format_of); with none, the two lines the
// classic run has always printed for it go to `sink`.
void run_format_of(const char *name, const vorex_sink *sink, image_format *pformat);

// Computes the map of a pair whose settings have been checked, with the data
// term they name, into *result: empty, or holding maps of an earlier run;
// those of a width x height pair are cleared and used in place, others freed
// and made anew (the caller frees them with vorex_free_result however the
// run ends). The cost term spreads its work over `threads` threads and works
// in `context`'s arrays (null: its own, for this call); the maps are the
// same either way.
struct match_context;
void run_compute(const vorex_settings *settings, int threads, match_context *context, int width,
                 int height, const int *I1_arr, const int *I2_arr, const vorex_sink *sink,
                 vorex_result *result);

// What a matcher holds: its settings (checked but for the pair's size), its
// count of threads, the cost term's arrays, and the maps of the result its
// last call filled, by which it knows that result when it comes back.
struct vorex_matcher {
    vorex_settings settings;
    int threads;
    match_context *context;
    const int *last_disp_arr;
    const float *last_disp_float_arr;
    int last_width, last_height;
};

// The count of threads `threads` asks for: 0 as many as the machine has
// cores (at least one); a count outside 0..VOREX_MAX_THREADS fails as a
// setting, named "threads".
void run_threads(int threads, int *pcount);

// vorex_run_pair's run, with the depth and the cloud of a camera when
// `depth` is not null (vorex_run_pair_depth); `function`, the entry point
// called, names the caller's mistakes.
void run_pair_with_depth(const char *function, const vorex_pair_run *run,
                         const vorex_depth_request *depth, const vorex_sink *sink,
                         vorex_failure *failure);

#endif
