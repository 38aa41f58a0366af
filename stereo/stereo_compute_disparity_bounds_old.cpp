// stereo/stereo_compute_disparity_bounds_old.cpp: stereo_compute_disparity_bounds_old
//
// The earlier formulation of the disparity bounds, kept beside the current one
// and called by nothing in the pipeline. Colour intervals come from the raw
// colours (a 3x3 minimum and maximum widened by a fixed 4.0), every raw match
// is stored up front in a volume of one mask per disparity, and the bounds are
// read from the volume at the end. The volume grows with the search range,
// which is why the current formulation replaced it. Prints nothing.
//
// A reversed range (min_d1 > max_d1) has no volume: nothing is allocated for
// it and every pixel gets lower bound min_d1 and upper bound max_d1, as the
// current formulation gives.
#include "stereo/stereo.h"
#include "stereo/stereo_rules.h"
#include "image/image.h"
#include "main/failure.h"

#include <algorithm>

static const double TOLERANCE = 4.0;  // grey levels on each side of the raw range

// Limits of channel c over the 3x3 raw values. The mean filter of radius 0
// leaves the channel as it is; P and B are scratch.
static void colour_limits(const int *I, int width, int height, int c, double *P, double *B,
                          double *U, double *L)
{
    size_t n = (size_t)width * height;
    for (size_t p = 0; p < n; p++)
        P[p] = (double)I[3 * p + c];
    image_box_filter(width, height, P, 0, B);
    image_max_filter(width, height, B, 1, U);
    for (size_t p = 0; p < n; p++)
        U[p] = U[p] + TOLERANCE;
    image_min_filter(width, height, B, 1, L);
    for (size_t p = 0; p < n; p++)
        L[p] = L[p] - TOLERANCE;
}

void stereo_compute_disparity_bounds_old(const int *I1_arr, const int *I2_arr, int width,
                                         int height, int min_d1, int max_d1, int radius,
                                         int **pdisp_lower_bound, int **pdisp_upper_bound)
{
    size_t n = width > 0 && height > 0 ? (size_t)width * height : 0;
    size_t alloc = n > 0 ? n : 1;
    int *lower = (int *)myMalloc(alloc * sizeof(int));
    int *upper = (int *)myMalloc(alloc * sizeof(int));
    std::fill(lower, lower + alloc, min_d1);
    std::fill(upper, upper + alloc, max_d1);
    if (min_d1 > max_d1 || n == 0) {
        *pdisp_lower_bound = lower;
        *pdisp_upper_bound = upper;
        return;
    }

    double *P = (double *)myCalloc(n, sizeof(double));
    double *B = (double *)myCalloc(n, sizeof(double));
    double *U1[3], *L1[3], *U2[3], *L2[3];
    for (int c = 0; c < 3; c++) {
        U1[c] = (double *)myCalloc(n, sizeof(double));
        L1[c] = (double *)myCalloc(n, sizeof(double));
        U2[c] = (double *)myCalloc(n, sizeof(double));
        L2[c] = (double *)myCalloc(n, sizeof(double));
        colour_limits(I1_arr, width, height, c, P, B, U1[c], L1[c]);
        colour_limits(I2_arr, width, height, c, P, B, U2[c], L2[c]);
    }
    size_t depth = (size_t)((long long)max_d1 - min_d1 + 1);
    int *volume = (int *)myCalloc(depth * n, sizeof(int));

    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            size_t p1 = (size_t)y * width + x;
            for (size_t k = 0; k < depth; k++) {  // disparity min_d1 + k
                long long x2 = std::clamp((long long)x - (min_d1 + (long long)k), 0LL,
                                          (long long)width - 1);
                size_t p2 = (size_t)y * width + (size_t)x2;
                int match = 1;
                for (int c = 0; c < 3; c++)
                    if (!(U1[c][p1] >= L2[c][p2] && U2[c][p2] >= L1[c][p1]))
                        match = 0;
                volume[k * n + p1] = match;
            }
        }
    }

    // The filters may work in place, so each mask is eroded where it lies.
    for (size_t k = 0; k < depth; k++) {
        int *mask = volume + k * n;
        if (!stereo_radius_supported(radius)) {
            std::fill(mask, mask + n, 0);
            continue;
        }
        switch (radius) {
        case 12: image_and_filter_25x25(width, height, mask, mask); break;
        case 7: image_and_filter_15x15(width, height, mask, mask); break;
        case 4: image_and_filter_9x9(width, height, mask, mask); break;
        case 2: image_and_filter_5x5(width, height, mask, mask); break;
        case 0: break;
        default: error_handler("stereo_compute_disparity_bounds_old");  // a radius without its filter
        }
    }

    // Downward for the lower bounds and upward for the upper ones, a whole mask
    // at a time: the last disparity written is the first (last) that matched.
    for (size_t k = depth; k-- > 0;) {
        const int *mask = volume + k * n;
        for (size_t p = 0; p < n; p++)
            if (mask[p] == 1)
                lower[p] = (int)(min_d1 + (long long)k);
    }
    for (size_t k = 0; k < depth; k++) {
        const int *mask = volume + k * n;
        for (size_t p = 0; p < n; p++)
            if (mask[p] == 1)
                upper[p] = (int)(min_d1 + (long long)k);
    }

    free(volume);
    free(P);
    free(B);
    for (int c = 0; c < 3; c++) {
        free(U1[c]);
        free(L1[c]);
        free(U2[c]);
        free(L2[c]);
    }
    *pdisp_lower_bound = lower;
    *pdisp_upper_bound = upper;
}
