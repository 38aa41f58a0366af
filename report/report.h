// report/report.h: where a run's progress goes.
//
// The stages report their progress as whole lines (each ending in '\n') and
// hand out the two diagnostic maps through a sink that their caller gives
// (vorex_sink, in vorex.h).
// The tool's sink prints the lines on stdout and writes the maps as TIFF
// files; a library caller may collect them, or pass no sink at all. The sink
// also carries the caller's request to stop a run early.
#ifndef VOREX_REPORT_REPORT_H
#define VOREX_REPORT_REPORT_H

#include "run/vorex_internal.h"   // vorex_sink

#include <cstdarg>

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
