// report/report_line.cpp: report_line
#include "report/report.h"

// With no sink or no report callback it returns before va_start; otherwise report_format formats
// the line and hands it to report.
void report_line(const vorex_sink *sink, const char *format, ...)
{
    if (sink == nullptr || sink->report == nullptr)
        return;
    va_list args;
    va_start(args, format);
    report_format(sink->report, sink->context, format, args);
    va_end(args);
}
