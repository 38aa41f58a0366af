// run/vorex_default_settings.cpp: vorex_default_settings
//
// The matching-cost term, which bench/accuracy.py found more accurate than the
// bounds on every scene with known disparities, with the cells of the
// accurate preset that bench/tune.py --presets found for the bounds across
// aloe at three sizes and the generated pairs (the term's own search put them
// within 0.3 points of its best on average, at about half its time); the
// bounds' settings stay that preset's, for --data-term bounds. min_d1 and
// max_d1 are left at 0, which no run accepts, so a caller cannot forget to
// give a range; hash_table_size suits a quarter-megapixel pair, and the
// command line sizes it to the pair instead (vorex_default_hash_table_size).
#include "vorex.h"

void vorex_default_settings(vorex_settings *settings)
{
    settings->min_d1 = 0;
    settings->max_d1 = 0;
    settings->sample_rate_spatial = 16;
    settings->sample_rate_range = 16;
    settings->radius = 4;
    settings->lambda = 1.0;
    settings->max_iterations = 300;
    settings->hash_table_size = 100003;
    settings->epsilon = 0;
    settings->data_term = VOREX_DATA_COST;
}
