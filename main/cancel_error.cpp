// main/cancel_error.cpp: cancel_error
#include "main/failure.h"

#include <cstdio>

void cancel_error()
{
    run_failure f;
    f.status = 1;
    snprintf(f.message, sizeof f.message, "%s", CANCELLED_MESSAGE);
    f.report[0] = '\0';
    throw f;
}
