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
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    if (result != nullptr)
        memset(result, 0, sizeof *result);
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_compute", {{settings, "settings"}, {result, "result"}});
    });
    if (failure->status != 0)
        return;
    settings_check_pair("vorex_compute", width, height, I1_arr, I2_arr, failure);
    if (failure->status != 0)
        return;
    vorex_check_settings(settings, width, height, failure);
    if (failure->status != 0)
        return;
    failure_catch(sink, failure, [&] {
        run_compute(settings, 1, nullptr, width, height, I1_arr, I2_arr, sink, result);
    });
    if (failure->status != 0)
        vorex_free_result(result);
}
