// run/run_write_map.cpp: run_write_map
//
// Every way in writes its map here, so a map of a given name means the same
// whoever wrote it. The 8-bit and 16-bit maps carry the text of
// map_description_make when `describe` is set (the classic run's files stay
// as they always were).
#include "run/run_outputs.h"
#include "image/image.h"
#include "main/failure.h"
#include "run/map_description.h"
#include "pfm/pfm_files.h"
#include "png/png_files.h"

#include <cmath>
#include <cstdlib>

void run_write_map(const char *filename, map_kind kind, image_format format,
                   const vorex_settings *settings, bool describe, int width, int height,
                   const int *disp_arr, const float *disp_float_arr)
{
    const size_t n = (size_t)width * height;
    char description[MAP_DESCRIPTION_SIZE];
    map_description_make(kind == MAP_PNG16 ? MAP_ENCODING_X256 : MAP_ENCODING_8BIT, settings,
                         description, sizeof description);
    const char *text = describe ? description : nullptr;
    int *out_arr = nullptr;
    try {
        switch (kind) {
        case MAP_PFM:
            write_pfm_file(filename, width, height, disp_float_arr, 1);
            break;
        case MAP_PNG16:
            out_arr = (int *)myMalloc(n * sizeof(int));
            for (size_t p = 0; p < n; p++) {
                // 0 would mean "no disparity", which every pixel has.
                long v = lround((double)disp_float_arr[p] * MAP16_SCALE);
                out_arr[p] = v < 1 ? 1 : (int)v;
            }
            write_image_arr_into_png16(filename, width, height, out_arr, text);
            break;
        case MAP_8BIT:
            out_arr = (int *)myMalloc(n * sizeof(int));
            image_normalize(disp_arr, out_arr, width * height, settings->min_d1,
                            settings->max_d1);
            write_image_arr_into_format(filename, format, width, height, out_arr, text);
            break;
        case MAP_NONE:
            break;
        }
    } catch (const run_failure &) {   // a failed write: the buffer is still ours
        free(out_arr);
        throw;
    }
    free(out_arr);
}
