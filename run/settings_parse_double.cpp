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
    (void)field;
    char *end = nullptr;
    const double value = strtod(text, &end);
    if (end == text || *end != '\0') {
        *pkind = SETTING_NOT_A_NUMBER;
        snprintf(problem, size, "\"%.63s\" is not a number", text);
        return;
    }
    if (!std::isfinite(value) || value < 0.0) {
        *pkind = SETTING_REFUSED;
        snprintf(problem, size, "%s", SETTING_DOUBLE_PROBLEM);
        return;
    }
    *pkind = SETTING_OK;
    problem[0] = '\0';
    *pvalue = value;
}
