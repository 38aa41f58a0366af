// run/vorex_apply_preset.cpp: vorex_apply_preset
//
// Presets searched with bench/accuracy.py --search over tsukuba, teddy, cones
// and aloe at half size (bad-2.0 over every known pixel, the truth's range),
// on the cost term with both views' grids, the paths and the weighted
// median: cells of 16 pixels and 12 grey levels had the lowest mean (4.74 %
// against the default's 4.83, but 0.03 behind on cones, so not the
// default) for about a third more time; cells of 24 and 24, 5.23 %, about a
// quarter less. The bounds preset is the bounds term with the settings
// bench/tune.py --presets found for it.
#include "run/settings.h"
#include "main/failure.h"

#include <cstdio>
#include <cstring>

struct preset {
    char name[12];
    int data_term;
    int sample_rate_spatial;
    int sample_rate_range;
};

static const preset kPresets[] = {
    {"fast", VOREX_DATA_COST, 24, 24},
    {"default", VOREX_DATA_COST, 16, 16},
    {"accurate", VOREX_DATA_COST, 16, 12},
    {"bounds", VOREX_DATA_BOUNDS, 16, 16},
};

void vorex_apply_preset(const char *name, vorex_settings *settings, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_apply_preset", {{name, "name"}, {settings, "settings"}});
    });
    if (failure->status != 0)
        return;
    for (const preset &p : kPresets)
        if (strcmp(p.name, name) == 0) {
            vorex_settings defaults;
            vorex_default_settings(&defaults);
            settings->data_term = p.data_term;
            settings->sample_rate_spatial = p.sample_rate_spatial;
            settings->sample_rate_range = p.sample_rate_range;
            // The bounds' own settings are the defaults' in every preset.
            for (const setting_row &row : SETTINGS) {
                if (!row.bounds_only)
                    continue;
                if (row.kind == SETTING_DOUBLE)
                    *settings_double(settings, row) = *settings_double(&defaults, row);
                else
                    *settings_int(settings, row) = *settings_int(&defaults, row);
            }
            return;
        }
    failure->status = 1;
    failure->kind = VOREX_FAILURE_SETTING;
    snprintf(failure->message, sizeof failure->message, "preset: \"%.60s\" is not one of %s", name,
             VOREX_PRESETS);
}
