// eval/eval_read_map.cpp: eval_read_map
//
// A PFM file is taken as it is; any other extension is one of the tool's 8-bit
// maps, turned back into disparities with the range of the run that wrote it.
#include "eval/eval.h"
#include "main/failure.h"

void eval_read_map(const char *filename, int min_d1, int max_d1, int *pwidth, int *pheight,
                   float **pdisp_arr)
{
    bool pfm = false;
    eval_is_pfm(filename, &pfm);
    if (pfm) {
        read_pfm_file(filename, pwidth, pheight, pdisp_arr);
        return;
    }
    if (min_d1 >= max_d1)
        file_error(filename, "an 8-bit map needs the run's range, min_d1 below max_d1 (--range)");
    double table[EVAL_GREY_LEVELS];
    eval_grey_to_disparity(min_d1, max_d1, table);
    int width = 0, height = 0;
    int *grey = nullptr;
    eval_read_grey_image(filename, &width, &height, &grey);
    const size_t n = (size_t)width * height;
    float *disp_arr = (float *)myMalloc(n * sizeof(float));
    for (size_t p = 0; p < n; p++)
        disp_arr[p] = (float)table[grey[p]];
    free(grey);
    *pwidth = width;
    *pheight = height;
    *pdisp_arr = disp_arr;
}
