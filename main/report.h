// main/report.h: where a run's progress goes.
//
// The stages report their progress as whole lines (each ending in '\n') and
// hand out the two diagnostic maps through a sink that their caller gives.
// The tool's sink prints the lines on stdout and writes the maps as TIFF
// files; a library caller may collect them, or pass no sink at all.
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
};

// printf-style line to the sink's report; nothing when there is none.
void report_line(const vorex_sink *sink, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// printf-style line to the sink's warning; nothing when there is none.
void report_warning(const vorex_sink *sink, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// The line that `format` and `args` make, handed to `emit`.
void report_format(void (*emit)(void *context, const char *line), void *context,
                   const char *format, va_list args);

#endif
