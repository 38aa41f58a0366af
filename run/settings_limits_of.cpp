// run/settings_limits_of.cpp: settings_limits_of
//
// The limits of an integer field, as the table gives them (run/settings_table.cpp).
#include "run/settings.h"

setting_limits settings_limits_of(int field)
{
    return {SETTINGS[field].lo, SETTINGS[field].hi};
}
