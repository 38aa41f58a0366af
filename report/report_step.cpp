// report/report_step.cpp: report_step
#include "report/report.h"

// Forwards the progress with the sink's context, but only when a step callback exists.
void report_step(const vorex_sink *sink, int done, int total)
{
    if (sink != nullptr && sink->step != nullptr)
        sink->step(sink->context, done, total);
}
