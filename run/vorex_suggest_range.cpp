// run/vorex_suggest_range.cpp: vorex_suggest_range
//
// The tool's own bounds stage, run over a wide range on a reduced copy of the
// pair (at most REDUCED_WIDTH wide): a pixel whose patch matched only within a
// few neighbouring disparities is a confident match. It counts when the pixel
// of image 2 it found also finds it back - the same search with the images
// swapped - for a patch that matches by chance at one disparity rarely does
// so both ways. The extent of these matches' disparities (scene_extent),
// scaled back to the pair's size with a margin of one reduced pixel, gives
// the range. Measured on aloe at three sizes, the three scenes and generated
// pairs (bench/tune.py --suggest-range, figures in the README).
//
// The same search with image 2 moved up or down by a few rows tells a pair
// that is not rectified: the shifts, weighted by how many confident pixels
// agree on one disparity (peak), centre on the shift that puts scene points
// on the same rows - zero for a rectified pair, whose shifts up and down
// match about equally. The count alone does not tell: on a random-dot pair a
// shift of one row drops more chance matches than true ones.
#include "run/vorex_internal.h"
#include "main/failure.h"
#include "run/settings.h"
#include "stereo/stereo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

static const int REDUCED_WIDTH = 400;       // the reduced copy is at most this wide
static const int MIN_REDUCED_SIDE = 24;     // smaller pairs leave too few patches to judge
static const int RADIUS = 4;                // 9 x 9 patches, as the default settings
static const int CONFIDENT_SPREAD = 4;      // upper - lower bound of a confident pixel
static const int AGREE = 1;                 // the match back may differ by this many disparities
static const double MIN_CONFIDENT = 0.01;   // fraction of reduced pixels
static const double OCCUPIED = 0.0001;      // of the confident pixels, for a disparity to count
static const int MIN_OCCUPIED = 3;          // ... and at least this many pixels
static const int GAP = 4;                   // empty disparities the scene's extent may span
static const int MIN_GROUP = 200;           // reduced pixels of a detached group that is part of the scene
static const double LAYER = 0.05;           // ... or this share of the confident pixels, on small pairs
static const int MARGIN = 1;                // reduced pixels added at each end
static const int SHIFTS[] = {-4, -2, -1, 0, 1, 2, 4}; // rows image 2 is moved by in the rectification check
static const double SHIFT_OFF = 0.5;        // rows off centre that make the pair unrectified

// The reduced pair, its mirror images, a shifted copy of image 2, the bounds
// of both searches and the confident disparities; freed by the entry point,
// whatever happened.
struct suggest_buffers {
    int *R1, *R2, *M1, *M2, *shifted;
    int *lower, *upper;     // image 1 searched in image 2
    int *back_lower, *back_upper;   // mirrored image 2 searched in mirrored image 1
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

// The image flipped left to right. Searching mirrored image 2 in mirrored
// image 1 finds, for each pixel of image 2, the disparity of its match in
// image 1 with the usual sign.
static void mirror(const int *I, int rw, int rh, int *out)
{
    for (int y = 0; y < rh; y++)
        for (int x = 0; x < rw; x++)
            memcpy(out + ((size_t)y * rw + x) * 3, I + ((size_t)y * rw + (rw - 1 - x)) * 3,
                   3 * sizeof(int));
}

// Whether pixel p (column x) matched within a few neighbouring disparities,
// with the patch it matched inside the other image: a patch that reaches past
// the edge compares repeated edge columns, which can match at any disparity.
static bool confident(const int *lower, const int *upper, int rw, int x, size_t p)
{
    return upper[p] - lower[p] <= CONFIDENT_SPREAD && x - upper[p] >= RADIUS + 1 &&
           x - lower[p] <= rw - 2 - RADIUS;
}

// The middle of a confident pixel's bounds, rounded toward zero: a match
// centred half-way between -1 and 0 is as much at zero, where most scenes
// end, as beyond it.
static int middle(const int *lower, const int *upper, size_t p)
{
    return (lower[p] + upper[p]) / 2;
}

// How many confident pixels of the reduced pair lie at each disparity lo..hi
// into hist; with back bounds, only those whose pixel of image 2 finds them
// back to within AGREE. Returns their number.
static size_t confident_histogram(const int *lower, const int *upper, const int *back_lower,
                                  const int *back_upper, int rw, int rh, int lo, int hi, int *hist)
{
    memset(hist, 0, (size_t)(hi - lo + 1) * sizeof(int));
    size_t count = 0;
    for (int y = 0; y < rh; y++)
        for (int x = 0; x < rw; x++) {
            const size_t p = (size_t)y * rw + x;
            if (!confident(lower, upper, rw, x, p))
                continue;
            const int d = middle(lower, upper, p);
            if (back_lower != nullptr) {
                // Column x - d of image 2 is column rw - 1 - (x - d) of its mirror image.
                const int xb = rw - 1 - (x - d);
                const size_t q = (size_t)y * rw + xb;
                if (!confident(back_lower, back_upper, rw, xb, q) ||
                    std::abs(middle(back_lower, back_upper, q) - d) > AGREE)
                    continue;
            }
            hist[d - lo]++;
            count++;
        }
    return count;
}

// The bounds of I1's pixels in I2 over lo..hi, in place of those held.
static void search(const int *I1, const int *I2, int rw, int rh, int lo, int hi, int **plower,
                   int **pupper)
{
    free(*plower);
    free(*pupper);
    *plower = *pupper = nullptr;
    stereo_compute_disparity_bounds(I1, I2, rw, rh, lo, hi, RADIUS, 0, plower, pupper, nullptr);
}

// The largest number of confident pixels within CONFIDENT_SPREAD + 1
// neighbouring disparities: pixels that agree on where the scene is, which
// chance matches of a misaligned pair, spread over the range, do not.
static long long peak(const int *hist, int nbins)
{
    long long window = 0, best = 0;
    for (int d = 0; d < nbins; d++) {
        window += hist[d];
        if (d > CONFIDENT_SPREAD)
            window -= hist[d - CONFIDENT_SPREAD - 1];
        best = std::max(best, window);
    }
    return best;
}

// The scene's extent in hist (bins 0..nbins-1, bin `zero` for disparity 0):
// the group of occupied disparities around the most frequent one, joined
// across gaps of up to GAP empty ones, widened to take in any detached group
// of min_group pixels (a separate object, as far from the rest as it may be).
// Zero is a group of its own: disparities below it lie beyond infinity for a
// pair given the usual way round, and join the range only as a group of their
// own (and those above it, for a pair given the other way round). Scattered
// wrong matches - a repeated texture, a lone patch - lie outside.
static void scene_extent(const int *hist, int nbins, int zero, size_t count, int *pfirst,
                         int *plast)
{
    const int occupied = std::max(MIN_OCCUPIED, (int)(OCCUPIED * (double)count));
    const double min_group = std::min((double)MIN_GROUP, LAYER * (double)count);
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
        const int stop = d < zero ? zero : d == zero ? zero + 1 : nbins;
        int start = d, end = d, empty = 0;
        long long mass = 0;
        for (; d < stop && empty <= GAP; d++) {
            if (hist[d] >= occupied)
                end = d, empty = 0;
            else
                empty++;
            mass += hist[d];
        }
        d = end + 1;
        const bool holds_mode = start <= first && first <= end;
        if (holds_mode || (double)mass >= min_group) {
            first = std::min(first, start);
            last = std::max(last, end);
        }
    }
    *pfirst = first;
    *plast = last;
}

static void suggest(int width, int height, const int *I1_arr, const int *I2_arr, int *pmin_d1,
                    int *pmax_d1, suggest_buffers *b)
{
    const int factor = (width + REDUCED_WIDTH - 1) / REDUCED_WIDTH;
    const int rw = width / factor, rh = height / factor;
    if (rw < MIN_REDUCED_SIDE || rh < MIN_REDUCED_SIDE) {
        failure_throw(VOREX_FAILURE_PAIR, 1,
                 "images: a pair of %d x %d pixels is too small to suggest a range (%d x %d at "
                 "least once reduced to at most %d pixels across); give the range", width, height,
                 MIN_REDUCED_SIDE, MIN_REDUCED_SIDE, REDUCED_WIDTH);
    }
    const size_t n = (size_t)rw * rh;
    for (int **image : {&b->R1, &b->R2, &b->M1, &b->M2, &b->shifted})
        *image = (int *)myMalloc(n * 3 * sizeof(int));
    // Disparities beyond half the width leave most of image 1 unseen in
    // image 2; a pair given the wrong way round has negative ones.
    const int lo = -(rw / 4), hi = rw / 2, nbins = hi - lo + 1;
    b->hist = (int *)myMalloc((size_t)nbins * sizeof(int));
    reduce(I1_arr, width, factor, rw, rh, b->R1);
    reduce(I2_arr, width, factor, rw, rh, b->R2);

    // The pair as it is (shift 0) keeps its bounds for the range; the back
    // bounds serve the other shifts until their own search.
    const size_t needed = (size_t)(MIN_CONFIDENT * (double)n) + 1;
    double moment = 0.0, weight = 0.0;
    long long best_peak = 0;
    for (int shift : SHIFTS) {
        int **plower = shift == 0 ? &b->lower : &b->back_lower;
        int **pupper = shift == 0 ? &b->upper : &b->back_upper;
        shift_rows(b->R2, rw, rh, shift, b->shifted);
        search(b->R1, b->shifted, rw, rh, lo, hi, plower, pupper);
        confident_histogram(*plower, *pupper, nullptr, nullptr, rw, rh, lo, hi, b->hist);
        const long long agreeing = peak(b->hist, nbins);
        moment += (double)shift * (double)agreeing;
        weight += (double)agreeing;
        best_peak = std::max(best_peak, agreeing);
    }
    const double centre = weight > 0.0 ? moment / weight : 0.0;
    if (best_peak >= (long long)needed && std::fabs(centre) >= SHIFT_OFF) {
        failure_throw(VOREX_FAILURE_PAIR, 1,
                 "images: the pair looks unrectified: image 2 matches image 1 better when moved "
                 "%s by about %d rows, so scene points are not on the same rows in both; rectify "
                 "the pair first", centre > 0.0 ? "down" : "up",
                 (int)std::lround(std::fabs(centre)) * factor);
    }
    mirror(b->R2, rw, rh, b->M1);
    mirror(b->R1, rw, rh, b->M2);
    search(b->M1, b->M2, rw, rh, lo, hi, &b->back_lower, &b->back_upper);
    const size_t count = confident_histogram(b->lower, b->upper, b->back_lower, b->back_upper, rw,
                                             rh, lo, hi, b->hist);
    if (count < needed) {
        failure_throw(VOREX_FAILURE_PAIR, 1,
                 "images: no confident matches (%zu of %zu pixels at %d x %d): the images may not "
                 "be a stereo pair, may be too smooth, or may not be rectified; give the range",
                 count, n, rw, rh);
    }
    int first = 0, last = 0;
    scene_extent(b->hist, nbins, -lo, count, &first, &last);
    // Bin d holds the middles from d to d + 1 above zero, from d - 1 to d
    // below it and from -1 to 1 at zero; the margin does not cross zero where
    // no group does.
    const long long below = first + lo, above = last + lo;
    long long min_d1 = below < 0 ? (below - 1 - MARGIN) * factor
                                 : std::max((below - MARGIN) * factor, 0LL);
    long long max_d1 = above > 0 ? (above + 1 + MARGIN) * factor
                                 : std::min((above + MARGIN) * factor, 0LL);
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
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_suggest_range", {{pmin_d1, "pmin_d1"}, {pmax_d1, "pmax_d1"}});
    });
    if (failure->status != 0)
        return;
    settings_check_pair("vorex_suggest_range", width, height, I1_arr, I2_arr, failure);
    if (failure->status != 0)
        return;
    suggest_buffers buffers = {};
    failure_catch(nullptr, failure,
                  [&] { suggest(width, height, I1_arr, I2_arr, pmin_d1, pmax_d1, &buffers); });
    for (int *buffer : {buffers.R1, buffers.R2, buffers.M1, buffers.M2, buffers.shifted,
                        buffers.lower, buffers.upper, buffers.back_lower, buffers.back_upper,
                        buffers.hist})
        free(buffer);
}
