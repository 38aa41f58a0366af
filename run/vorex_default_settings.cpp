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
// The values are the settings table's (run/settings_table.cpp).
#include "run/settings.h"

void vorex_default_settings(vorex_settings *settings)
{
    if (settings == nullptr)
        return;
    for (const setting_row &row : SETTINGS) {
        if (row.kind == SETTING_DOUBLE)
            *settings_double(settings, row) = row.default_value;
        else if (row.kind != SETTING_NAME)
            *settings_int(settings, row) = (int)row.default_value;
    }
}
