// run/settings_refuse.cpp: settings_refuse
#include "run/settings.h"
#include "main/failure.h"

#include <cstdio>

void settings_refuse(const char *settings_name, int field, const char *problem)
{
    const setting_row &row = SETTINGS[field];
    // With no settings file, the message gives the command-line option and the setting's name.
    if (settings_name == nullptr)
        failure_throw(VOREX_FAILURE_SETTING, 1, "%s (%s): %s", row.option, row.name, problem);
    char message[FAILURE_MESSAGE_SIZE - 100];
    // Rows of the parameter file are numbered from 1, as the file counts them, so min_d1 at field
    // 2 is "field 3"; later rows have no number.
    if (field < SETTING_FIELDS)
        snprintf(message, sizeof message, "%s (field %d): %s", row.name, field + 1, problem);
    else  // the data term, which no parameter file holds
        snprintf(message, sizeof message, "%s: %s", row.name, problem);
    file_error(settings_name, message);
}
