// eval/eval_score.cpp: eval_score
//
// Pixels are visited in order and sums kept in double, so the figures do not
// depend on anything but the two arrays. A figure over no pixel is 0
// (nothing is divided by zero); callers that must tell say so by the counts.
#include "eval/eval.h"

#include <cmath>

// KITTI's outlier: wrong by more than 3 pixels and by more than 5 % of the truth.
static const double kOutlierPixels = 3.0;
static const double kOutlierShare = 0.05;

static double percent(long long part, long long whole)
{
    return whole > 0 ? 100.0 * (double)part / (double)whole : 0.0;
}

void eval_score(size_t count, const float *disp_arr, const float *truth_arr, eval_scores *scores)
{
    long long counted = 0, invalid = 0, finite = 0, outliers = 0;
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
        outliers += e > kOutlierPixels && e > kOutlierShare * std::fabs((double)truth_arr[p]);
    }
    scores->count = counted;
    scores->invalid = invalid;
    for (int t = 0; t < EVAL_THRESHOLDS; t++) {
        scores->bad[t] = counted > 0 ? 100.0 * (double)(bad[t] + invalid) / (double)counted : 0.0;
        scores->valid_bad[t] = percent(bad[t], counted);
    }
    scores->mean_abs_error = finite > 0 ? sum_abs / (double)finite : 0.0;
    scores->rms_error = finite > 0 ? std::sqrt(sum_sq / (double)finite) : 0.0;
    scores->invalid_share = percent(invalid, counted);
    scores->d1_all = percent(outliers + invalid, counted);
    scores->d1_est = percent(outliers, finite);
}
