// run/settings_parse_double.cpp: settings_parse_double
//
// As settings_parse_int, for lambda.
#include "run/settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

void settings_parse_double(const char *text, int field, double *pvalue, setting_text *pkind,
                           char *problem, size_t size)
{
    if (pkind == nullptr)
        return;  // nowhere to say what the text is
    // A size of 0 makes each snprintf below write nothing, so none of them needs its own null
    // check.
    if (problem == nullptr)
        size = 0;
    // The range test comes first, so SETTINGS is read only for a field within 0..SETTING_ROWS-1.
    if (field < 0 || field >= SETTING_ROWS || SETTINGS[field].kind != SETTING_DOUBLE) {
        *pkind = SETTING_REFUSED;
        snprintf(problem, size, "field %d is no real-number setting", field);
        return;
    }
    if (text == nullptr) {
        *pkind = SETTING_NOT_A_NUMBER;
        snprintf(problem, size, "no text (null) is not a number");
        return;
    }
    char *end = nullptr;
    const double value = strtod(text, &end);
    // Only text that is wholly a number is accepted: "1.5x" stops strtod at the x and "" leaves
    // end at text, so both are no number.
    if (end == text || *end != '\0') {
        *pkind = SETTING_NOT_A_NUMBER;
        // %.63s keeps a long text from filling the problem buffer.
        snprintf(problem, size, "\"%.63s\" is not a number", text);
        return;
    }
    // "inf", "nan" and "-2" all parse, but they are refused rather than taken.
    if (!std::isfinite(value) || value < 0.0) {
        *pkind = SETTING_REFUSED;
        snprintf(problem, size, "%s", SETTING_DOUBLE_PROBLEM);
        return;
    }
    *pkind = SETTING_OK;
    // Success leaves problem as "", so a caller reading it after each call sees no stale message.
    snprintf(problem, size, "%s", "");
    if (pvalue != nullptr)
        *pvalue = value;
}
