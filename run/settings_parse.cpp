// run/settings_parse.cpp: settings_parse
#include "run/settings.h"
#include "main/failure.h"

// Stores the text's number in the member of settings that the field's row locates; field must be a
// row of SETTINGS, since it is indexed before any check.
void settings_parse(const char *text, int field, vorex_settings *settings, setting_text *pkind,
                    char *problem, size_t size)
{
    const setting_row &row = SETTINGS[field];
    // A double row goes to settings_parse_double and an int row to settings_parse_int; a file name
    // or data term row reaches error_handler.
    if (row.kind == SETTING_DOUBLE)
        settings_parse_double(text, field, settings_double(settings, row), pkind, problem, size);
    else if (row.kind == SETTING_INT)
        settings_parse_int(text, field, settings_int(settings, row), pkind, problem, size);
    else
        error_handler("settings_parse");
}
