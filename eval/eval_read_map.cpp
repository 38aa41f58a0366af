// eval/eval_read_map.cpp: eval_read_map
//
// Every map the project writes: PFM and .npy floats as they are; a 16-bit
// PNG as disparity x 256 with 0 for no disparity (scored as invalid); the
// 8-bit maps turned back into disparities with the range of the run that
// wrote them, from --range or else from the text the map carries.
#include "eval/eval.h"
#include "main/failure.h"
#include "run/image_format.h"
#include "run/map_description.h"

#include <cstdio>
#include <limits>

void eval_read_map(const char *filename, int min_d1, int max_d1, int *pwidth, int *pheight,
                   float **pdisp_arr)
{
    bool pfm = false;
    eval_is_pfm(filename, &pfm);
    if (pfm) {
        read_pfm_file(filename, pwidth, pheight, pdisp_arr);
        return;
    }
    data_format data;
    data_format_of(filename, &data);
    if (data == DATA_NPY) {
        eval_read_npy(filename, pwidth, pheight, pdisp_arr);
        return;
    }
    image_format format = FORMAT_NONE;
    image_format_of(filename, &format);
    if (format == FORMAT_NONE) {
        char images[80], problem[160];
        image_extensions_named("", ", ", " or ", images, sizeof images);
        snprintf(problem, sizeof problem, "unknown extension (expected %s, %s, %s)",
                 data_extension_name(DATA_PFM), data_extension_name(DATA_NPY), images);
        file_error(filename, problem);
    }
    int bit_depth = 0;
    if (format == FORMAT_PNG)
        eval_png_bit_depth(filename, &bit_depth);
    if (bit_depth == 16) {
        eval_read_png16(filename, std::numeric_limits<float>::quiet_NaN(), pwidth, pheight,
                        pdisp_arr);
        return;
    }

    if (min_d1 >= max_d1) {
        char *text = nullptr;
        read_image_description(filename, format, &text);
        map_encoding encoding = MAP_ENCODING_NONE;
        map_description_read(text, &encoding, &min_d1, &max_d1);
        free(text);
    }
    if (min_d1 >= max_d1)
        file_error(filename, "an 8-bit map needs the run's range, and this one does not carry it: "
                             "give --range MIN_D1 MAX_D1 (min_d1 below max_d1)");
    double table[EVAL_GREY_LEVELS];
    eval_grey_to_disparity(min_d1, max_d1, table);
    int width = 0, height = 0;
    int *grey = nullptr;
    eval_read_grey_image(filename, &width, &height, &grey);
    const size_t n = (size_t)width * height;
    float *disp_arr = nullptr;
    try {
        disp_arr = (float *)myMalloc(n * sizeof(float));
    } catch (const run_failure &) {
        free(grey);
        throw;
    }
    for (size_t p = 0; p < n; p++)
        disp_arr[p] = (float)table[grey[p]];
    free(grey);
    *pwidth = width;
    *pheight = height;
    *pdisp_arr = disp_arr;
}
