// run/settings_list.cpp: settings_list
//
// The settings a run's data term uses, in field order, as the argument mode's
// "Settings:" line and a map's description give them. The line has named the
// data term only for the cost term, the bounds' line being the classic one;
// the description always names it, and gives lambda to the last bit. The
// cost term's own settings follow its name.
#include "run/settings.h"

#include <cstdio>

void settings_list(const vorex_settings *s, settings_style style, char *text, size_t size)
{
    if (text == nullptr || size == 0)
        return;  // nowhere to put anything
    text[0] = '\0';
    if (s == nullptr)
        return;
    const bool line = style == SETTINGS_LINE;
    const bool cost = s->data_term == VOREX_DATA_COST;
    size_t n = 0;
    for (int field = 0; field < SETTING_FIELDS && n < size; field++) {
        const setting_row &row = SETTINGS[field];
        if (row.kind == SETTING_NAME || (cost && row.bounds_only))
            continue;
        const char *separator = n == 0 ? "" : line ? ", " : " ";
        const char *equals = line ? " = " : "=";
        int k;
        if (row.kind == SETTING_DOUBLE)
            k = snprintf(text + n, size - n, line ? "%s%s%s%g" : "%s%s%s%.17g", separator,
                         row.name, equals, *settings_double(s, row));
        else
            k = snprintf(text + n, size - n, "%s%s%s%d", separator, row.name, equals,
                         *settings_int(s, row));
        if (k < 0)
            return;
        n += (size_t)k;
    }
    const char *term = "";
    for (const data_term_name &t : DATA_TERMS)
        if (t.value == s->data_term)
            term = t.name;
    if (n < size && (cost || !line)) {
        const int k = snprintf(text + n, size - n, line ? ", %s = %s" : " %s=%s",
                               SETTINGS[FIELD_DATA_TERM].name, term);
        n += k > 0 ? (size_t)k : 0;
    }
    // The settings of the cost term alone, after its name.
    for (int field = SETTING_FIELDS + 1; field < SETTING_ROWS && cost && n < size; field++) {
        const setting_row &row = SETTINGS[field];
        const int k = snprintf(text + n, size - n, line ? ", %s = %d" : " %s=%d", row.name,
                               *settings_int(s, row));
        if (k < 0)
            return;
        n += (size_t)k;
    }
}
