// run/settings_check.cpp: settings_check
//
// For settings that did not come through the parameter file (the library,
// the command line); the parameter file applies the same limits and texts
// field by field as it reads them, quoting what it read, and only warns
// about a radius without a patch filter.
#include "run/settings.h"
#include "stereo/stereo_rules.h"

#include <cmath>
#include <cstdio>

static bool outside(int field, long long value, int *pfield, char *problem, size_t size)
{
    const setting_limits limits = settings_limits_of(field);
    if (value >= limits.lo && value <= limits.hi)
        return false;
    *pfield = field;
    snprintf(problem, size, "%lld is outside %lld..%lld", value, limits.lo, limits.hi);
    return true;
}

void settings_check(const vorex_settings *s, int *pfield, char *problem, size_t size)
{
    *pfield = -1;
    problem[0] = '\0';
    if (outside(FIELD_MIN_D1, s->min_d1, pfield, problem, size) ||
        outside(FIELD_MAX_D1, s->max_d1, pfield, problem, size))
        return;
    if (s->max_d1 == s->min_d1) {
        *pfield = FIELD_MAX_D1;
        snprintf(problem, size, "equals min_d1; the search range needs two disparities at least");
        return;
    }
    if (outside(FIELD_SAMPLE_RATE_SPATIAL, s->sample_rate_spatial, pfield, problem, size) ||
        outside(FIELD_SAMPLE_RATE_RANGE, s->sample_rate_range, pfield, problem, size))
        return;
    // The parameter file only warns, as it always has; asked for directly, a
    // radius that matches nothing is a mistake, not a map.
    if (!stereo_radius_supported(s->radius)) {
        *pfield = FIELD_RADIUS;
        snprintf(problem, size, "%d is not one of 0, 2, 4, 7, 12", s->radius);
        return;
    }
    if (!std::isfinite(s->lambda) || s->lambda < 0.0) {
        *pfield = FIELD_LAMBDA;
        snprintf(problem, size, "must be a finite number of at least 0");
        return;
    }
    if (outside(FIELD_MAX_ITERATIONS, s->max_iterations, pfield, problem, size) ||
        outside(FIELD_HASH_TABLE_SIZE, s->hash_table_size, pfield, problem, size))
        return;
}
