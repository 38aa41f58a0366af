// run/vorex_compute.cpp: vorex_compute
//
// The library's entry point for a pair held in memory: the arrays and the
// settings come from a caller no reader or parameter file has checked.
#include "run/run.h"
#include "run/settings.h"
#include "main/failure.h"

#include <cstring>

void vorex_compute(const vorex_settings *settings, int width, int height, const int *I1_arr,
                   const int *I2_arr, const vorex_sink *sink, vorex_result *result,
                   vorex_failure *failure)
{
    memset(result, 0, sizeof *result);
    settings_check_pair(width, height, I1_arr, I2_arr, failure);
    if (failure->status != 0)
        return;
    vorex_check_settings(settings, width, height, failure);
    if (failure->status != 0)
        return;
    failure_catch(sink, failure, [&] {
        run_compute(settings, width, height, I1_arr, I2_arr, sink, result);
    });
    if (failure->status != 0)
        vorex_free_result(result);
}
