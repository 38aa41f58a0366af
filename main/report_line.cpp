// main/report_line.cpp: report_line
//
// Formats into a stack buffer, so reporting allocates nothing and works when
// memory has run out. Lines longer than the buffer are cut, which no line the
// stages print comes near.
#include "main/report.h"

#include <cstdarg>
#include <cstdio>

void report_line(const vorex_sink *sink, const char *format, ...)
{
    if (sink == nullptr || sink->report == nullptr)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink->report(sink->context, line);
}
