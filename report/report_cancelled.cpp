// report/report_cancelled.cpp: report_cancelled
#include "report/report.h"

// True only when the sink has a cancelled callback and it returns true.
bool report_cancelled(const vorex_sink *sink)
{
    return sink != nullptr && sink->cancelled != nullptr && sink->cancelled(sink->context);
}
