// main/progress_sink_make.cpp: progress_sink_make, progress_sink_clear
//
// The stage texts are the stages' own lines: "<text> ..." when a stage
// starts, "<text> ... done." when it ends. The counts come from the lines in
// between (one "d = N" line per disparity in the bounds stage, of the range
// the run's "Settings: ..." line gives; one "iter = K" line per pass of the
// bistochastization) and from the sink's step (the optimiser's iterations of
// its limit).
#include "main/progress.h"

#include <sys/ioctl.h>

#include <cstring>
#include <ctime>

static double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

static bool starts_with(const char *line, const char *prefix)
{
    return strncmp(line, prefix, strlen(prefix)) == 0;
}

static bool ends_with(const char *line, const char *suffix)
{
    size_t n = strlen(line), k = strlen(suffix);
    return n >= k && strcmp(line + n - k, suffix) == 0;
}

void progress_sink_clear(progress_sink *p)
{
    if (p->display == nullptr || !p->drawn)
        return;
    fputs("\r\033[K", p->display);   // carriage return, erase to the end of the line
    fflush(p->display);
    p->drawn = false;
}

// Asked at every draw, so a terminal made narrower mid-run is followed.
static int columns_of(FILE *display)
{
    winsize size;
    if (ioctl(fileno(display), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

static void draw(progress_sink *p, bool force)
{
    if (p->display == nullptr || p->stage[0] == '\0')
        return;
    const double t = now();
    if (!force && t - p->last_draw < 0.1)
        return;
    p->last_draw = t;
    char how_far[64] = "";
    if (p->total_steps > 0)
        snprintf(how_far, sizeof how_far, " %d/%d (%d %%)", p->steps, p->total_steps,
                 (int)(100.0 * p->steps / p->total_steps));
    else if (p->steps > 0)
        snprintf(how_far, sizeof how_far, " %d", p->steps);
    char tail[96], line[PROGRESS_LINE_SIZE];
    snprintf(tail, sizeof tail, " ...%s  %.1f s", how_far, t - p->stage_start);
    progress_line_fit(p->stage, tail, columns_of(p->display), line, sizeof line);
    fflush(stdout);   // the lines before it stay above it
    fprintf(p->display, "\r\033[K%s", line);
    fflush(p->display);
    p->drawn = true;
}

static void pass_on(progress_sink *p, const char *line)
{
    if (p->caller == nullptr || p->caller->report == nullptr)
        return;
    progress_sink_clear(p);
    p->caller->report(p->caller->context, line);
    fflush(stdout);
}

static void on_report(void *context, const char *line)
{
    progress_sink *p = (progress_sink *)context;
    const bool disparity = starts_with(line, "d = "), iteration = starts_with(line, "iter = ");
    if (disparity || iteration) {
        if (p->verbose)
            pass_on(p, line);
        p->steps++;
        draw(p, false);
        return;
    }
    pass_on(p, line);
    int min_d1 = 0, max_d1 = 0;
    if (sscanf(line, "Settings: min_d1 = %d, max_d1 = %d", &min_d1, &max_d1) == 2) {
        p->disparities = (max_d1 > min_d1 ? max_d1 - min_d1 : min_d1 - max_d1) + 1;
        return;
    }
    if (ends_with(line, " ... done.\n")) {
        p->stage[0] = '\0';
        return;
    }
    if (ends_with(line, " ...\n")) {
        const size_t n = strlen(line) - strlen(" ...\n");
        snprintf(p->stage, sizeof p->stage, "%.*s", (int)n, line);
        p->stage_start = now();
        p->steps = 0;
        // Only the bounds stage counts disparities; the optimiser's step
        // says its own total.
        p->total_steps = strstr(p->stage, "bounds") != nullptr ? p->disparities : 0;
        draw(p, true);
    }
}

static void on_step(void *context, int done, int total)
{
    progress_sink *p = (progress_sink *)context;
    p->steps = done;
    p->total_steps = total;
    draw(p, false);
}

// Polled often while a stage works: the display's clock goes on ticking.
static bool on_cancelled(void *context)
{
    progress_sink *p = (progress_sink *)context;
    draw(p, false);
    return p->caller != nullptr && p->caller->cancelled != nullptr &&
           p->caller->cancelled(p->caller->context);
}

static void on_diagnostic(void *context, const char *name, int width, int height,
                          const int *image_arr)
{
    progress_sink *p = (progress_sink *)context;
    if (p->caller != nullptr && p->caller->diagnostic != nullptr)
        p->caller->diagnostic(p->caller->context, name, width, height, image_arr);
}

static void on_warning(void *context, const char *line)
{
    progress_sink *p = (progress_sink *)context;
    progress_sink_clear(p);
    if (p->caller != nullptr && p->caller->warning != nullptr)
        p->caller->warning(p->caller->context, line);
}

void progress_sink_make(const vorex_sink *caller, bool verbose, FILE *display,
                        progress_sink *p)
{
    p->sink = {p, on_report, on_diagnostic, on_warning, on_cancelled, on_step};
    p->caller = caller;
    p->verbose = verbose;
    p->display = display;
    p->stage[0] = '\0';
    p->stage_start = p->last_draw = 0.0;
    p->drawn = false;
    p->steps = p->total_steps = 0;
    p->disparities = 0;
}
