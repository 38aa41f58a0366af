// run/run_format_of.cpp: run_format_of
#include "run/run.h"
#include "report/report.h"

void run_format_of(const char *name, const vorex_sink *sink, image_format *pformat)
{
    // It only reports. It fails nothing, so the caller must refuse FORMAT_NONE itself, as read_one
    // does.
    image_format_of(name, pformat);
    if (*pformat == FORMAT_NONE) {
        report_line(sink, "Filename extension for %s not recognized!\n", name);
        char extensions[80];
        image_extensions_list(false, extensions, sizeof extensions);
        report_line(sink, "Supported: %s\n", extensions);
    }
}
