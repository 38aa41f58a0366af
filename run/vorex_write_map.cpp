// run/vorex_write_map.cpp: vorex_write_map
//
// The argument mode's writer behind the checks the argument mode makes of
// the request before its run, so a program outside writes what the tool
// writes or is told why not; the settings are checked too, since they go
// into the map's description.
#include "main/failure.h"
#include "run/run_outputs.h"

#include <algorithm>
#include <cstdio>

static void refuse(const char *filename, const char *problem, vorex_failure *failure)
{
    failure->status = 2;
    failure->kind = VOREX_FAILURE_REQUEST;
    snprintf(failure->message, sizeof failure->message, "%s: %s", filename, problem);
}

void vorex_write_map(const char *filename, bool sixteen_bit, const vorex_settings *settings,
                     const vorex_result *result, vorex_failure *failure)
{
    failure->status = 0;
    failure->kind = VOREX_FAILURE_NONE;
    failure->message[0] = '\0';
    map_kind kind;
    image_format format;
    map_kind_of(filename, sixteen_bit, &kind, &format);
    if (kind == MAP_NONE) {
        refuse(filename, sixteen_bit ? "a 16-bit map is a PNG: the map's name must end in .png"
                                     : "the map's name must end in .pfm (floats), .png, .tif, "
                                       ".tiff, .jpg or .jpeg",
               failure);
        return;
    }
    if (result->disp_arr == nullptr || result->disp_float_arr == nullptr) {
        refuse(filename, "the result holds no map (its run failed or it was released)", failure);
        return;
    }
    const int lowest = std::min(settings->min_d1, settings->max_d1);
    const int highest = std::max(settings->min_d1, settings->max_d1);
    if (kind == MAP_PNG16 && (lowest < 0 || highest > 255)) {
        char problem[200];
        snprintf(problem, sizeof problem,
                 "a 16-bit map holds disparities 0 to 255 only, and the range is %d..%d; "
                 "write a .pfm map instead", settings->min_d1, settings->max_d1);
        refuse(filename, problem, failure);
        return;
    }
    vorex_check_settings(settings, result->width, result->height, failure);
    if (failure->status != 0)
        return;
    failure_catch(nullptr, failure, [&] {
        run_write_map(filename, kind, format, settings, true, result->width, result->height,
                      result->disp_arr, result->disp_float_arr);
    });
}
