// run/run_file_sink_make.cpp: run_file_sink_make
#include "run/run_outputs.h"
#include "tiff/tiff_files.h"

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

static void write_diagnostic(void *context, const char *name, int width, int height,
                             const int *image_arr)
{
    char path[4200];
    run_diagnostic_path(((run_file_sink *)context)->dir, name, path, sizeof path);
    write_image_arr_into_tiff(path, width, height, image_arr);
}

void run_file_sink_make(const vorex_sink *caller, const char *dir, run_file_sink *files)
{
    files->caller = caller;
    files->dir = dir;
    files->sink = {files,           forward_report,    write_diagnostic,
                   forward_warning, forward_cancelled, forward_step};
}
