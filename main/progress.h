// main/progress.h: what a person sees of a run in the argument mode.
//
// The stages report whole lines; this sink sorts them. The per-disparity
// ("d = N") and per-iteration ("iter = ...") lines go on only when asked for
// (verbose); every other line goes on to the caller's sink. On a terminal a
// one-line display on stderr says which stage is running, how far it has
// come and for how long, redrawn in place and wiped before any other line is
// printed, so the terminal ends up holding the lines alone.
#ifndef VOREX_MAIN_PROGRESS_H
#define VOREX_MAIN_PROGRESS_H

#include "run/vorex_internal.h"

#include <cstdio>

struct progress_sink {
    vorex_sink sink;           // the one to hand out
    const vorex_sink *caller;  // where the lines go on
    bool verbose;              // pass the per-disparity and per-iteration lines on
    FILE *display;             // the terminal the display is drawn on, or null for none
    char stage[128];           // the running stage's text, "" between stages
    double stage_start;        // seconds, on a monotonic clock
    double last_draw;          // likewise; redrawn at most ten times a second
    bool drawn;                // a display line is on the terminal
    int steps;                 // steps counted in this stage
    int total_steps;           // expected steps in the stage, 0 when unknown
    int disparities;           // disparities the bounds stage goes through (0: unknown)
};

// A sink over `caller`; `display` is where to draw (null: no display). The
// run's "Settings: ..." line tells it the range; the caller's cancel request
// is passed on.
void progress_sink_make(const vorex_sink *caller, bool verbose, FILE *display,
                        progress_sink *progress);

// The display line of a running stage, its text followed by `tail` (how far
// it has come and for how long), cut to fit a terminal `columns` wide so
// that it never wraps (0: not a terminal, or one that does not say; no cut).
// The stage's text gives way first, and no UTF-8 character is split.
constexpr int PROGRESS_LINE_SIZE = 256;
void progress_line_fit(const char *stage, const char *tail, int columns, char *line, size_t size);

// Wipes the display line, if one is drawn (at the end of a run, or before the
// caller prints something of its own).
void progress_sink_clear(progress_sink *progress);

#endif
