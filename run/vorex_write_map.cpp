// run/vorex_write_map.cpp: vorex_write_map
//
// The argument mode's writer behind the checks the argument mode makes of
// the request before its run, so a program outside writes what the tool
// writes or is told why not; the settings are checked too, since they go
// into the map's description. A result a caller filled by hand is checked
// as well: a size no map has, or disparities outside the settings' range
// (computed with other settings), which the 8-bit and 16-bit maps would
// write as grey levels no reader can take back.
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

// The first disparity of the arrays the map is made from that lies outside
// lo..hi (a float that is not a number among them), thrown.
static void check_disparities(const char *filename, map_kind kind, const vorex_result *result,
                              int lo, int hi)
{
    const size_t count = (size_t)result->width * result->height;
    size_t bad = count;
    if (kind == MAP_8BIT) {
        for (size_t p = 0; p < count && bad == count; p++)
            if (result->disp_arr[p] < lo || result->disp_arr[p] > hi)
                bad = p;
    } else if (kind == MAP_PNG16) {
        for (size_t p = 0; p < count && bad == count; p++)
            if (!(result->disp_float_arr[p] >= lo && result->disp_float_arr[p] <= hi))
                bad = p;
    }
    if (bad == count)
        return;
    const double value = kind == MAP_8BIT ? result->disp_arr[bad] : result->disp_float_arr[bad];
    failure_throw(VOREX_FAILURE_SETTING, 1,
                  "%.300s: the result's disparity %g at x %d, y %d lies outside the settings' "
                  "range %d..%d: it was computed with other settings", filename, value,
                  (int)(bad % (size_t)result->width), (int)(bad / (size_t)result->width), lo, hi);
}

void vorex_write_map(const char *filename, bool sixteen_bit, const vorex_settings *settings,
                     const vorex_result *result, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is written
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_write_map",
                   {{filename, "filename"}, {settings, "settings"}, {result, "result"}});
    });
    if (failure->status != 0)
        return;
    map_kind kind;
    image_format format;
    map_kind_of(filename, sixteen_bit, &kind, &format);
    if (kind == MAP_NONE) {
        char names[120], problem[200];
        map_names_list(names, sizeof names);
        snprintf(problem, sizeof problem, "the map's name must end in %s", names);
        refuse(filename, sixteen_bit ? "a 16-bit map is a PNG: the map's name must end in .png"
                                     : problem,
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
    failure_catch(nullptr, failure, [&] {
        if (result->width < 1 || result->height < 1 ||
            (long long)result->width * result->height > VOREX_MAX_PIXELS)
            failure_throw(VOREX_FAILURE_SETTING, 1,
                          "%.300s: a result of %d x %d pixels holds no map", filename,
                          result->width, result->height);
    });
    if (failure->status != 0)
        return;
    vorex_check_settings(settings, result->width, result->height, failure);
    if (failure->status != 0)
        return;
    failure_catch(nullptr, failure, [&] {
        check_disparities(filename, kind, result, lowest, highest);
        run_write_map(filename, kind, format, settings, true, result->width, result->height,
                      result->disp_arr, result->disp_float_arr);
    });
}
