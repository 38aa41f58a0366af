// report/report_warning.cpp: report_warning
#include "report/report.h"

// Works like report_line but targets the warning callback: it returns early without one, and
// otherwise report_format formats the line for it.
void report_warning(const vorex_sink *sink, const char *format, ...)
{
    if (sink == nullptr || sink->warning == nullptr)
        return;
    va_list args;
    va_start(args, format);
    report_format(sink->warning, sink->context, format, args);
    va_end(args);
}
