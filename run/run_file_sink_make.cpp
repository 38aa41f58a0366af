// run/run_file_sink_make.cpp: run_file_sink_make
#include "run/run_outputs.h"
#include "main/failure.h"
#include "tiff/tiff_files.h"

#include <cstring>

// The order gives each name its slot in run_file_sink::kept, and keep_diagnostic finds that slot
// by searching this list.
const char *const RUN_DIAGNOSTIC_NAMES[RUN_DIAGNOSTIC_MAPS] = {"duh_disp.tiff", "duh_conf.tiff"};

// Each forward_ function casts the context back to the run_file_sink and passes the call on to
// `caller`. It works only while that struct lives at the address given to the sink.
static void forward_report(void *context, const char *line)
{
    report_line(((run_file_sink *)context)->caller, "%s", line);
}

static void forward_warning(void *context, const char *line)
{
    report_warning(((run_file_sink *)context)->caller, "%s", line);
}

static bool forward_cancelled(void *context)
{
    return report_cancelled(((run_file_sink *)context)->caller);
}

static void forward_step(void *context, int done, int total)
{
    report_step(((run_file_sink *)context)->caller, done, total);
}

// The low 8 bits of each value, as the TIFF writer keeps them.
static void keep_diagnostic(run_file_sink *files, const char *name, int width, int height,
                            const int *image_arr)
{
    // A linear search. A name that is not in the list goes to error_handler rather than to a slot.
    int map = 0;
    while (map < RUN_DIAGNOSTIC_MAPS && strcmp(name, RUN_DIAGNOSTIC_NAMES[map]) != 0)
        map++;
    if (map == RUN_DIAGNOSTIC_MAPS)
        error_handler("keep_diagnostic");
    const size_t count = (size_t)width * height;
    // A second map with the same name replaces the first without leaking it. The slot is nulled
    // first, so it never points to freed memory.
    free(files->kept[map]);
    files->kept[map] = nullptr;
    unsigned char *bytes = (unsigned char *)myMalloc(count);
    for (size_t i = 0; i < count; i++)
        bytes[i] = (unsigned char)image_arr[i];   // conversion to unsigned is modulo 256
    files->kept[map] = bytes;
    // Both kept maps share one size: the last map kept sets it.
    files->width = width;
    files->height = height;
}

static void write_diagnostic(void *context, const char *name, int width, int height,
                             const int *image_arr)
{
    run_file_sink *files = (run_file_sink *)context;
    if (files->keep) {
        keep_diagnostic(files, name, width, height, image_arr);
        return;
    }
    char path[4200];
    run_diagnostic_path(files->dir, name, path, sizeof path);
    write_image_arr_into_tiff(path, width, height, image_arr);
}

void run_file_sink_make(const vorex_sink *caller, const char *dir, bool keep,
                        run_file_sink *files)
{
    files->caller = caller;
    files->dir = dir;
    files->keep = keep;
    files->width = files->height = 0;
    for (unsigned char *&map : files->kept)
        map = nullptr;
    // The sink's context is `files` itself, so `files` must stay where it is while the sink is in
    // use. The initialisers follow vorex_sink's member order.
    files->sink = {files,           forward_report,    write_diagnostic,
                   forward_warning, forward_cancelled, forward_step};
}
