// run/map_description_make.cpp: map_description_make
//
// The settings named are those the run's data term uses, as in the argument
// mode's "Settings:" line.
#include "run/map_description.h"
#include "run/settings.h"

#include <cstdio>

void map_description_make(map_encoding encoding, const vorex_settings *s, char *text, size_t size)
{
    const int n = snprintf(text, size, "vorex disparity map: encoding=%s %s=%d %s=%d %s=%d %s=%d",
                           encoding == MAP_ENCODING_X256 ? "x256" : "8bit",
                           SETTING_NAMES[FIELD_MIN_D1], s->min_d1, SETTING_NAMES[FIELD_MAX_D1],
                           s->max_d1, SETTING_NAMES[FIELD_SAMPLE_RATE_SPATIAL],
                           s->sample_rate_spatial, SETTING_NAMES[FIELD_SAMPLE_RATE_RANGE],
                           s->sample_rate_range);
    if (n < 0 || (size_t)n >= size)
        return;
    if (s->data_term == VOREX_DATA_COST)
        snprintf(text + n, size - n, " %s=%d data_term=cost", SETTING_NAMES[FIELD_HASH_TABLE_SIZE],
                 s->hash_table_size);
    else
        snprintf(text + n, size - n, " %s=%d %s=%.17g %s=%d %s=%d %s=%d data_term=bounds",
                 SETTING_NAMES[FIELD_RADIUS], s->radius, SETTING_NAMES[FIELD_LAMBDA], s->lambda,
                 SETTING_NAMES[FIELD_MAX_ITERATIONS], s->max_iterations,
                 SETTING_NAMES[FIELD_HASH_TABLE_SIZE], s->hash_table_size,
                 SETTING_NAMES[FIELD_EPSILON], s->epsilon);
}
