// main/report_warning.cpp: report_warning
//
// As report_line, for the sink's warnings.
#include "main/report.h"

#include <cstdarg>
#include <cstdio>

// Formats the warning on the stack, so nothing is allocated, then hands the finished line to the
// sink's warning callback.
void report_warning(const vorex_sink *sink, const char *format, ...)
{
    if (sink == nullptr || sink->warning == nullptr)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf always ends the buffer with a zero byte, so a longer warning arrives cut to 1023
    // bytes and may lose its line break.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink->warning(sink->context, line);
}
