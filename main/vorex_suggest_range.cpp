// main/vorex_suggest_range.cpp: vorex_suggest_range
//
// The tool's own bounds stage, run over a wide range on a reduced copy of the
// pair (at most REDUCED_WIDTH wide): a pixel whose patch matched only within a
// few neighbouring disparities is a confident match, and the extent of the
// confident pixels' disparities (scene_extent), scaled back to the pair's size
// with a margin of one reduced pixel, gives the range. Measured on aloe at
// three sizes and on generated pairs (bench/tune.py --suggest-range): more than
// 99.9 % of the known truth lies inside, in a range about as wide as the truth
// on aloe and a few reduced pixels wider on small ranges.
//
// The same count with image 2 moved up or down by a few rows tells a pair that
// is not rectified: when a shifted copy matches clearly better than the pair as
// it is, scene points do not lie on the same rows, and no range would help.
#include "vorex.h"
#include "main/failure.h"
#include "main/settings.h"
#include "stereo/stereo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

static const int REDUCED_WIDTH = 400;       // the reduced copy is at most this wide
static const int MIN_REDUCED_SIDE = 24;     // smaller pairs leave too few patches to judge
static const int RADIUS = 4;                // 9 x 9 patches, as the default settings
static const int CONFIDENT_SPREAD = 4;      // upper - lower bound of a confident pixel
static const double MIN_CONFIDENT = 0.01;   // fraction of reduced pixels
static const double OCCUPIED = 0.0001;      // of the confident pixels, for a disparity to count
static const int MIN_OCCUPIED = 3;          // ... and at least this many pixels
static const int GAP = 4;                   // empty disparities the scene's extent may span
static const double LAYER = 0.05;           // a detached group this large is part of the scene
static const int MARGIN = 1;                // reduced pixels added at each end
static const int SHIFTS[] = {-4, -2, -1, 1, 2, 4}; // rows image 2 is moved by in the rectification check
static const double SHIFT_BETTER = 1.25;    // a shift that matches this much more is a misalignment

// The reduced pair, a shifted copy of its image 2 and the confident
// disparities; freed by the entry point, whatever happened.
struct suggest_buffers {
    int *R1, *R2, *shifted;
    int *hist;
};

// Mean of each factor x factor block, rounded; the pair's last rows and
// columns that do not fill a block are dropped.
static void reduce(const int *I, int width, int factor, int rw, int rh, int *out)
{
    const int n = factor * factor;
    for (int y = 0; y < rh; y++)
        for (int x = 0; x < rw; x++)
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                for (int j = 0; j < factor; j++) {
                    const int *row = I + ((size_t)(y * factor + j) * width + (size_t)x * factor) * 3;
                    for (int i = 0; i < factor; i++)
                        sum += row[3 * i + c];
                }
                out[((size_t)y * rw + x) * 3 + c] = (sum + n / 2) / n;
            }
}

// Image 2 moved down by `shift` rows (up when negative), edge rows repeated.
static void shift_rows(const int *I, int rw, int rh, int shift, int *out)
{
    const size_t row = (size_t)rw * 3;
    for (int y = 0; y < rh; y++) {
        const int from = std::min(std::max(y - shift, 0), rh - 1);
        memcpy(out + y * row, I + from * row, row * sizeof(int));
    }
}

// How many confident pixels of the reduced pair lie at each disparity lo..hi
// (the middle of their bounds, rounded down) into hist; returns their number.
static size_t confident_histogram(const int *I1, const int *I2, int rw, int rh, int lo, int hi,
                                  int *hist)
{
    int *lower = nullptr, *upper = nullptr;
    stereo_compute_disparity_bounds(I1, I2, rw, rh, lo, hi, RADIUS, 0, &lower, &upper, nullptr);
    memset(hist, 0, (size_t)(hi - lo + 1) * sizeof(int));
    size_t count = 0;
    for (int y = 0; y < rh; y++)
        for (int x = 0; x < rw; x++) {
            const size_t p = (size_t)y * rw + x;
            // A patch that reaches past image 2's edge compares repeated edge
            // columns, which can match at any disparity.
            if (upper[p] - lower[p] <= CONFIDENT_SPREAD && x - upper[p] >= RADIUS + 1 &&
                x - lower[p] <= rw - 2 - RADIUS) {
                hist[(int)std::floor(0.5 * ((double)lower[p] + upper[p])) - lo]++;
                count++;
            }
        }
    free(lower);
    free(upper);
    return count;
}

// The scene's extent in hist (bins 0..nbins-1): the group of occupied
// disparities around the most frequent one, joined across gaps of up to GAP
// empty ones, widened to take in any detached group holding LAYER of the
// pixels (a separate object, as far from the rest as it may be). Scattered
// wrong matches - a repeated texture, a lone patch - lie outside.
static void scene_extent(const int *hist, int nbins, size_t count, int *pfirst, int *plast)
{
    const int occupied = std::max(MIN_OCCUPIED, (int)(OCCUPIED * (double)count));
    int first = -1, last = -1;
    for (int d = 0, mode = -1; d < nbins; d++)
        if (mode < 0 || hist[d] > hist[mode])
            mode = d, first = d, last = d;
    // Groups: runs of occupied bins separated by more than GAP empty ones.
    for (int d = 0; d < nbins;) {
        if (hist[d] < occupied) {
            d++;
            continue;
        }
        int start = d, end = d, empty = 0;
        long long mass = 0;
        for (; d < nbins && empty <= GAP; d++) {
            if (hist[d] >= occupied)
                end = d, empty = 0;
            else
                empty++;
            mass += hist[d];
        }
        d = end + 1;
        const bool holds_mode = start <= first && first <= end;
        if (holds_mode || (double)mass >= LAYER * (double)count) {
            first = std::min(first, start);
            last = std::max(last, end);
        }
    }
    *pfirst = first;
    *plast = last;
}

static void suggest(int width, int height, const int *I1_arr, const int *I2_arr, int *pmin_d1,
                    int *pmax_d1, suggest_buffers *b, vorex_failure *failure)
{
    const int factor = (width + REDUCED_WIDTH - 1) / REDUCED_WIDTH;
    const int rw = width / factor, rh = height / factor;
    if (rw < MIN_REDUCED_SIDE || rh < MIN_REDUCED_SIDE) {
        failure->status = 1;
        snprintf(failure->message, sizeof failure->message,
                 "images: a pair of %d x %d pixels is too small to suggest a range (%d x %d at "
                 "least once reduced to at most %d pixels across); give the range", width, height,
                 MIN_REDUCED_SIDE, MIN_REDUCED_SIDE, REDUCED_WIDTH);
        return;
    }
    const size_t n = (size_t)rw * rh;
    b->R1 = (int *)myMalloc(n * 3 * sizeof(int));
    b->R2 = (int *)myMalloc(n * 3 * sizeof(int));
    b->shifted = (int *)myMalloc(n * 3 * sizeof(int));
    // Disparities beyond half the width leave most of image 1 unseen in
    // image 2; a pair given the wrong way round has negative ones.
    const int lo = -(rw / 4), hi = rw / 2;
    b->hist = (int *)myMalloc((size_t)(hi - lo + 1) * sizeof(int));
    reduce(I1_arr, width, factor, rw, rh, b->R1);
    reduce(I2_arr, width, factor, rw, rh, b->R2);

    const size_t needed = (size_t)(MIN_CONFIDENT * (double)n) + 1;
    size_t best_shifted = 0;
    int best_shift = 0;
    for (int shift : SHIFTS) {
        shift_rows(b->R2, rw, rh, shift, b->shifted);
        size_t count = confident_histogram(b->R1, b->shifted, rw, rh, lo, hi, b->hist);
        if (count > best_shifted) {
            best_shifted = count;
            best_shift = shift;
        }
    }
    const size_t count = confident_histogram(b->R1, b->R2, rw, rh, lo, hi, b->hist);
    if (best_shifted >= needed && (double)best_shifted > SHIFT_BETTER * (double)count) {
        failure->status = 1;
        snprintf(failure->message, sizeof failure->message,
                 "images: the pair looks unrectified: image 2 matches image 1 better when moved "
                 "%s by about %d rows, so scene points are not on the same rows in both; rectify "
                 "the pair first", best_shift > 0 ? "down" : "up", std::abs(best_shift) * factor);
        return;
    }
    if (count < needed) {
        failure->status = 1;
        snprintf(failure->message, sizeof failure->message,
                 "images: no confident matches (%zu of %zu pixels at %d x %d): the images may not "
                 "be a stereo pair, may be too smooth, or may not be rectified; give the range",
                 count, n, rw, rh);
        return;
    }
    int first = 0, last = 0;
    scene_extent(b->hist, hi - lo + 1, count, &first, &last);
    long long min_d1 = (long long)(first + lo - MARGIN) * factor;
    long long max_d1 = (long long)(last + lo + 1 + MARGIN) * factor;
    min_d1 = std::max(min_d1, -(long long)(width - 2));
    max_d1 = std::min(max_d1, (long long)(width - 1));
    if (max_d1 <= min_d1)
        max_d1 = min_d1 + 1;
    *pmin_d1 = (int)min_d1;
    *pmax_d1 = (int)max_d1;
}

void vorex_suggest_range(int width, int height, const int *I1_arr, const int *I2_arr,
                         int *pmin_d1, int *pmax_d1, vorex_failure *failure)
{
    settings_check_pair(width, height, I1_arr, I2_arr, failure);
    if (failure->status != 0)
        return;
    suggest_buffers buffers = {};
    try {
        suggest(width, height, I1_arr, I2_arr, pmin_d1, pmax_d1, &buffers, failure);
    } catch (const run_failure &f) {
        failure->status = f.status;
        memcpy(failure->message, f.message, sizeof failure->message);
    }
    free(buffers.R1);
    free(buffers.R2);
    free(buffers.shifted);
    free(buffers.hist);
}
