// run/vorex_matcher_compute.cpp: vorex_matcher_compute
//
// vorex_compute's checks and run, in the matcher's arrays. A result is
// reused only when its maps are the very ones the matcher's last call
// filled: anything else may be a struct never set, whose pointers must not
// be freed.
#include "run/run.h"
#include "run/settings.h"
#include "main/failure.h"

#include <cstring>

void vorex_matcher_compute(vorex_matcher *matcher, int width, int height, const int *I1_arr,
                           const int *I2_arr, const vorex_sink *sink, vorex_result *result,
                           vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    if (result != nullptr) {
        const bool last = matcher != nullptr && result->disp_arr != nullptr &&
                          result->disp_arr == matcher->last_disp_arr &&
                          result->disp_float_arr == matcher->last_disp_float_arr;
        if (last) {
            result->width = matcher->last_width;   // its maps' size, whatever it says
            result->height = matcher->last_height;
        } else {
            memset(result, 0, sizeof *result);
        }
    }
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_matcher_compute", {{matcher, "matcher"}, {result, "result"}});
    });
    if (failure->status != 0)
        return;
    matcher->last_disp_arr = nullptr;
    matcher->last_disp_float_arr = nullptr;
    settings_check_pair("vorex_matcher_compute", width, height, I1_arr, I2_arr, failure);
    if (failure->status == 0)
        vorex_check_settings(&matcher->settings, width, height, failure);
    if (failure->status == 0)
        failure_catch(sink, failure, [&] {
            run_compute(&matcher->settings, matcher->threads, matcher->context, width, height,
                        I1_arr, I2_arr, sink, result);
        });
    if (failure->status != 0) {
        vorex_free_result(result);
        return;
    }
    matcher->last_disp_arr = result->disp_arr;
    matcher->last_disp_float_arr = result->disp_float_arr;
    matcher->last_width = width;
    matcher->last_height = height;
}
