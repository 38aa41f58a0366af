// eval/eval_score.cpp: eval_score
//
// Pixels are visited in order and sums kept in double, so the figures do not
// depend on anything but the two arrays. With no pixel of known truth every
// figure is 0 (nothing is divided by zero).
#include "eval/eval.h"

#include <cmath>

void eval_score(size_t count, const float *disp_arr, const float *truth_arr, eval_scores *scores)
{
    long long counted = 0, invalid = 0, finite = 0;
    long long bad[EVAL_THRESHOLDS] = {};
    double sum_abs = 0.0, sum_sq = 0.0;
    for (size_t p = 0; p < count; p++) {
        if (!std::isfinite(truth_arr[p]))
            continue;
        counted++;
        if (!std::isfinite(disp_arr[p])) {
            invalid++;
            continue;
        }
        double e = std::fabs((double)disp_arr[p] - (double)truth_arr[p]);
        finite++;
        sum_abs += e;
        sum_sq += e * e;
        for (int t = 0; t < EVAL_THRESHOLDS; t++)
            bad[t] += e > EVAL_THRESHOLD[t];
    }
    scores->count = counted;
    scores->invalid = invalid;
    for (int t = 0; t < EVAL_THRESHOLDS; t++)
        scores->bad[t] = counted > 0 ? 100.0 * (double)(bad[t] + invalid) / (double)counted : 0.0;
    scores->mean_abs_error = finite > 0 ? sum_abs / (double)finite : 0.0;
    scores->rms_error = finite > 0 ? std::sqrt(sum_sq / (double)finite) : 0.0;
}
