// main/cancel_error.cpp: cancel_error
#include "main/failure.h"

void cancel_error()
{
    // Passed through "%s" so the message is never read as a format.
    failure_throw(VOREX_FAILURE_CANCELLED, 1, "%s", CANCELLED_MESSAGE);
}
