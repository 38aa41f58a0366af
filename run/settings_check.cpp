// run/settings_check.cpp: settings_check
//
// For settings that did not come through the parameter file (the library,
// the command line); the parameter file applies the same limits and texts
// field by field as it reads them, quoting what it read, only warns about a
// radius without a patch filter, and takes a reversed range.
#include "run/settings.h"
#include "stereo/stereo_rules.h"

#include <climits>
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
    for (int field = 0; field < SETTING_FIELDS; field++) {
        const setting_row &row = SETTINGS[field];
        if (row.kind == SETTING_INT && outside(field, *settings_int(s, row), pfield, problem, size))
            return;
        if (row.kind == SETTING_DOUBLE && !(std::isfinite(*settings_double(s, row)) &&
                                            *settings_double(s, row) >= 0.0)) {
            *pfield = field;
            snprintf(problem, size, "%s", SETTING_DOUBLE_PROBLEM);
            return;
        }
        if (field == FIELD_MAX_D1 && s->max_d1 == s->min_d1) {
            *pfield = FIELD_MAX_D1;
            snprintf(problem, size, "%s", SETTING_EQUAL_RANGE_PROBLEM);
            return;
        }
        // The parameter file keeps its reversed range (nothing matches, every
        // pixel is max_d1). Elsewhere the cost term would search it the right
        // way round and write a map grey-inverted against its description,
        // which nothing reads back.
        if (field == FIELD_MAX_D1 && s->max_d1 < s->min_d1) {
            *pfield = FIELD_MAX_D1;
            snprintf(problem, size, "%d is below min_d1 (%d): a reversed range; give the lower "
                     "end as min_d1", s->max_d1, s->min_d1);
            return;
        }
        // The parameter file only warns, as it always has; asked for directly, a
        // radius that matches nothing is a mistake, not a map.
        if (field == FIELD_RADIUS && !stereo_radius_supported(s->radius)) {
            *pfield = FIELD_RADIUS;
            char radii[64];
            stereo_radii_list(radii, sizeof radii);
            snprintf(problem, size, "%d is not one of %s", s->radius, radii);
            return;
        }
    }
    // A record filled by hand may hold any number here: the terms a run
    // knows are named by their values, in the order of the values.
    bool known = false;
    for (const data_term_name &t : DATA_TERMS)
        known |= t.value == s->data_term;
    if (!known) {
        *pfield = FIELD_DATA_TERM;
        size_t used = (size_t)snprintf(problem, size, "%d is", s->data_term);
        int previous = INT_MIN;
        for (int listed = 0; listed < DATA_TERM_COUNT && used < size; listed++) {
            const data_term_name *next = nullptr;
            for (const data_term_name &t : DATA_TERMS)
                if (t.value > previous && (next == nullptr || t.value < next->value))
                    next = &t;
            used += (size_t)snprintf(problem + used, size - used, " %s %s (%d)",
                                     listed == 0 ? "neither" : "nor", next->name, next->value);
            previous = next->value;
        }
        return;
    }
    // The settings after the data term: a record filled by hand may hold
    // anything there too.
    for (int field = SETTING_FIELDS + 1; field < SETTING_ROWS; field++)
        if (SETTINGS[field].kind == SETTING_INT &&
            outside(field, *settings_int(s, SETTINGS[field]), pfield, problem, size))
            return;
}
