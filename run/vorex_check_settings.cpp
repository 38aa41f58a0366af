// run/vorex_check_settings.cpp: vorex_check_settings
//
// The library's form of the parameter file's rules: the message names the
// setting ("hash_table_size: 0 is outside 1..2147483647") since its caller has
// no file and no field numbers.
#include "run/settings.h"
#include "main/failure.h"

#include <cstdio>

void vorex_check_settings(const vorex_settings *settings, int width, int height,
                          vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why
    failure_catch(nullptr, failure,
                  [&] { null_check("vorex_check_settings", {{settings, "settings"}}); });
    if (failure->status != 0)
        return;
    char problem[300];
    int field = -1;
    settings_check(settings, &field, problem, sizeof problem);
    if (field < 0 && width > 0 && height > 0)
        settings_check_for_image(settings, width, height, &field, problem, sizeof problem);
    failure->status = field < 0 ? 0 : 1;
    failure->kind = field < 0 ? VOREX_FAILURE_NONE : VOREX_FAILURE_SETTING;
    failure->message[0] = '\0';
    if (field >= 0)
        snprintf(failure->message, sizeof failure->message, "%s: %s", SETTINGS[field].name,
                 problem);
}
