// run/vorex_apply_preset.cpp: vorex_apply_preset
//
// The presets are PRESETS (run/preset_table.cpp); an unknown name is told
// their names in the table's order.
#include "run/settings.h"
#include "main/failure.h"

#include <cstdio>
#include <cstring>

void vorex_apply_preset(const char *name, vorex_settings *settings, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_apply_preset", {{name, "name"}, {settings, "settings"}});
    });
    if (failure->status != 0)
        return;
    for (const preset &p : PRESETS)
        if (strcmp(p.name, name) == 0) {
            vorex_settings defaults;
            vorex_default_settings(&defaults);
            settings->data_term = p.data_term;
            settings->sample_rate_spatial = p.sample_rate_spatial;
            settings->sample_rate_range = p.sample_rate_range;
            settings->median_passes = p.median_passes;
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
    char names[PRESET_COUNT * sizeof PRESETS[0].name + 2 * PRESET_COUNT] = "";
    for (const preset &p : PRESETS) {
        if (names[0] != '\0')
            strcat(names, ", ");
        strcat(names, p.name);
    }
    failure->status = 1;
    failure->kind = VOREX_FAILURE_SETTING;
    snprintf(failure->message, sizeof failure->message, "preset: \"%.60s\" is not one of %s", name,
             names);
}
