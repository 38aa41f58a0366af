// eval/eval_grey_to_disparity.cpp: eval_grey_to_disparity
//
// The tool writes grey level g = (int)((double)(d - min_d1) / (max_d1 - min_d1)
// * 255.0) for each disparity d in min_d1..max_d1 (division first, truncation
// toward zero). That mapping is non-decreasing in d, so the disparities that
// give one level form a run lo..hi of integers, found by bisection with the
// very same expression. A level stands for the middle of its run: exactly its
// one disparity when the range is at most 255 wide, and within half the run
// otherwise. A level that no disparity gives (possible only when the range is
// narrower than 255, e.g. in a lossy JPEG map) takes the linear inverse.
#include "eval/eval.h"
#include "main/failure.h"

static int grey_level(long long d, int min_d1, int max_d1)
{
    return (int)((double)(d - min_d1) / (double)(max_d1 - min_d1) * 255.0);
}

// Smallest d in min_d1..max_d1 + 1 whose level is at least g.
static long long first_with_level(int g, int min_d1, int max_d1)
{
    long long lo = min_d1, hi = (long long)max_d1 + 1;
    while (lo < hi) {
        long long mid = lo + (hi - lo) / 2;
        if (grey_level(mid, min_d1, max_d1) >= g)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

void eval_grey_to_disparity(int min_d1, int max_d1, double *table)
{
    if (min_d1 >= max_d1)
        error_handler("eval_grey_to_disparity");
    const double range = (double)max_d1 - (double)min_d1;
    long long next = first_with_level(0, min_d1, max_d1);
    for (int g = 0; g < EVAL_GREY_LEVELS; g++) {
        long long lo = next;
        next = g + 1 < EVAL_GREY_LEVELS ? first_with_level(g + 1, min_d1, max_d1)
                                        : (long long)max_d1 + 1;
        long long hi = next - 1;
        if (lo <= hi)
            table[g] = ((double)lo + (double)hi) / 2.0;
        else
            table[g] = (double)min_d1 + (double)g * range / 255.0;
    }
}
