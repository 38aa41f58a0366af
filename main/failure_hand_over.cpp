// main/failure_hand_over.cpp: failure_hand_over
//
// The allocator's line goes to the report before the message, where the
// tool has always printed it.
#include "main/failure.h"

#include <cstring>

void failure_hand_over(const run_failure *f, const vorex_sink *sink, vorex_failure *failure)
{
    if (f->report[0] != '\0' && sink != nullptr && sink->report != nullptr)
        sink->report(sink->context, f->report);
    failure->status = f->status;
    failure->kind = f->kind;
    memcpy(failure->message, f->message, sizeof failure->message);
}
