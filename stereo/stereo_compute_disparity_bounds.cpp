// stereo/stereo_compute_disparity_bounds.cpp: stereo_compute_disparity_bounds
//
// First and last disparity at which the whole patch around each pixel of
// image 1 matches image 2. Colour intervals are computed once; each candidate
// disparity then costs one match pass, one patch AND filter and one bound
// update, and only the current disparity's mask exists, so memory does not
// grow with the search range.
#include "stereo/stereo.h"
#include "image/image.h"
#include "main/main.h"

#include <algorithm>

// Upper and lower colour limit of channel c: the 3x3 mean, then its 3x3
// maximum plus epsilon and its 3x3 minimum minus epsilon. P and B are scratch.
static void colour_limits(const int *I, int width, int height, int c, int epsilon, double *P,
                          double *B, double *U, double *L)
{
    size_t n = (size_t)width * height;
    for (size_t p = 0; p < n; p++)
        P[p] = (double)I[3 * p + c];
    image_box_filter(width, height, P, 1, B);
    image_max_filter(width, height, B, 1, U);
    for (size_t p = 0; p < n; p++)
        U[p] = U[p] + (double)epsilon;
    image_min_filter(width, height, B, 1, L);
    for (size_t p = 0; p < n; p++)
        L[p] = L[p] - (double)epsilon;
}

void stereo_compute_disparity_bounds(const int *I1_arr, const int *I2_arr, int width, int height,
                                     int min_d1, int max_d1, int radius, int epsilon,
                                     int **pdisp_lower_bound, int **pdisp_upper_bound)
{
    size_t n = width > 0 && height > 0 ? (size_t)width * height : 0;
    size_t alloc = n > 0 ? n : 1;
    double *P = (double *)myCalloc(alloc, sizeof(double));
    double *B = (double *)myCalloc(alloc, sizeof(double));
    double *U1[3], *L1[3], *U2[3], *L2[3];
    for (int c = 0; c < 3; c++) {
        U1[c] = (double *)myCalloc(alloc, sizeof(double));
        L1[c] = (double *)myCalloc(alloc, sizeof(double));
        U2[c] = (double *)myCalloc(alloc, sizeof(double));
        L2[c] = (double *)myCalloc(alloc, sizeof(double));
        colour_limits(I1_arr, width, height, c, epsilon, P, B, U1[c], L1[c]);
        colour_limits(I2_arr, width, height, c, epsilon, P, B, U2[c], L2[c]);
    }
    int *raw = (int *)myCalloc(alloc, sizeof(int));
    int *patch = (int *)myCalloc(alloc, sizeof(int));

    // min_d1 - 1 and max_d1 + 1 wrap instead of overflowing at the ends of int.
    int unset_lower = (int)((unsigned)min_d1 - 1u);
    int unset_upper = (int)((unsigned)max_d1 + 1u);
    int *lower = (int *)myMalloc(alloc * sizeof(int));
    int *upper = (int *)myMalloc(alloc * sizeof(int));
    std::fill(lower, lower + alloc, unset_lower);
    std::fill(upper, upper + alloc, unset_upper);

    // A 64-bit counter, so that max_d1 == INT_MAX ends the loop instead of wrapping.
    for (long long dd = min_d1; dd <= max_d1; dd++) {
        int d = (int)dd;
        printf("d = %d\n", d);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                size_t p1 = (size_t)y * width + x;
                size_t p2 = (size_t)y * width + std::clamp((long long)x - d, 0LL, (long long)width - 1);
                int match = 1;
                for (int c = 0; c < 3; c++)
                    if (!(U1[c][p1] >= L2[c][p2] && U2[c][p2] >= L1[c][p1]))
                        match = 0;
                raw[p1] = match;
            }
        }
        switch (radius) {
        case 12: image_and_filter_25x25(width, height, raw, patch); break;
        case 7: image_and_filter_15x15(width, height, raw, patch); break;
        case 4: image_and_filter_9x9(width, height, raw, patch); break;
        case 2: image_and_filter_5x5(width, height, raw, patch); break;
        case 0: std::copy(raw, raw + n, patch); break;
        default: std::fill(patch, patch + n, 0); break;
        }
        for (size_t p = 0; p < n; p++) {
            if (patch[p] == 1) {
                if (lower[p] == unset_lower)
                    lower[p] = d;
                upper[p] = d;
            }
        }
    }

    long long unmatched = 0;
    for (size_t p = 0; p < n; p++) {
        if (lower[p] == unset_lower) {
            if (upper[p] != unset_upper)
                error_handler("stereo_compute_disparity_bounds");
            lower[p] = min_d1;
            upper[p] = max_d1;
            unmatched++;
        }
    }
    // An image without pixels reports 0 rather than 0 / 0.
    double percentage = n > 0 ? (double)((long long)n - unmatched) * 100.0 / (double)n : 0.0;
    printf("Percentage of pixels with matches = %f\n", percentage);

    free(P);
    free(B);
    for (int c = 0; c < 3; c++) {
        free(U1[c]);
        free(L1[c]);
        free(U2[c]);
        free(L2[c]);
    }
    free(raw);
    free(patch);
    *pdisp_lower_bound = lower;
    *pdisp_upper_bound = upper;
}
