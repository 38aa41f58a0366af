// report/report_format.cpp: report_format
//
// Formats into a stack buffer, so reporting allocates nothing and works when
// memory has run out. Lines longer than the buffer are cut, which no line the
// stages print comes near.
#include "report/report.h"

#include <cstdio>

void report_format(void (*emit)(void *context, const char *line), void *context,
                   const char *format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    emit(context, line);
}
