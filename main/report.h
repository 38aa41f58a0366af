// main/report.h: where a run's progress goes.
//
// The stages report their progress as whole lines (each ending in '\n') and
// hand out the two diagnostic maps through a sink that their caller gives.
// The tool's sink prints the lines on stdout and writes the maps as TIFF
// files; a library caller may collect them, or pass no sink at all. The sink
// also carries the caller's request to stop a run early.
#ifndef VOREX_MAIN_REPORT_H
#define VOREX_MAIN_REPORT_H

#include <cstdarg>

struct vorex_sink {
    void *context;  // handed back to both callbacks
    // One line of progress, with its line break. May be null.
    void (*report)(void *context, const char *line);
    // A diagnostic map of grey levels 0..255, width*height values: "duh_disp.tiff"
    // (the unsmoothed disparity, min_d1 as 0 and max_d1 as 255) or
    // "duh_conf.tiff" (the confidence). May be null.
    void (*diagnostic)(void *context, const char *name, int width, int height,
                       const int *image_arr);
    // A warning about the run that does not stop it, one line with its line
    // break, without a "warning: " prefix (the tool prints it on stderr).
    // May be null.
    void (*warning)(void *context, const char *line);
    // Whether the caller wants the run stopped: polled between disparity
    // planes of the bounds stage, between stages and between optimiser
    // iterations, from the thread that runs the computation, so it must be
    // safe to call while the caller's thread sets what it reads (an atomic
    // flag). When it returns true the run fails with cancel_error, holding
    // nothing. May be null.
    bool (*cancelled)(void *context);
    // How far the running stage has come, for a display: `done` steps of
    // `total` (0 when the stage cannot say), such as the optimiser's
    // iterations of its limit. Stages that report a line per step need not
    // call it. May be null.
    void (*step)(void *context, int done, int total);
};

// printf-style line to the sink's report; nothing when there is none.
void report_line(const vorex_sink *sink, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// printf-style line to the sink's warning; nothing when there is none.
void report_warning(const vorex_sink *sink, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Whether the sink's caller asks for the run to stop; false without a sink.
bool report_cancelled(const vorex_sink *sink);
// Hands `done` of `total` to the sink's step; nothing when there is none.
void report_step(const vorex_sink *sink, int done, int total);
// The line that `format` and `args` make, handed to `emit`.
void report_format(void (*emit)(void *context, const char *line), void *context,
                   const char *format, va_list args);

#endif
