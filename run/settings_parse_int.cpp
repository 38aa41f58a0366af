// run/settings_parse_int.cpp: settings_parse_int
//
// The parameter file and the command line read numbers by this one rule, so
// that the same text gets the same answer and the same message from both.
// Public: a field that is no integer setting, or no text, is refused too.
#include "run/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

void settings_parse_int(const char *text, int field, int *pvalue, setting_text *pkind,
                        char *problem, size_t size)
{
    if (pkind == nullptr)
        return;  // nowhere to say what the text is
    if (problem == nullptr)
        size = 0;
    if (field < 0 || field >= SETTING_ROWS || SETTINGS[field].kind != SETTING_INT) {
        *pkind = SETTING_REFUSED;
        snprintf(problem, size, "field %d is no whole-number setting", field);
        return;
    }
    if (text == nullptr) {
        *pkind = SETTING_NOT_A_NUMBER;
        snprintf(problem, size, "no text (null) is not a whole number");
        return;
    }
    char *end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (end == text || *end != '\0') {
        *pkind = SETTING_NOT_A_NUMBER;
        snprintf(problem, size, "\"%.63s\" is not a whole number", text);
        return;
    }
    const setting_limits limits = settings_limits_of(field);
    if (errno == ERANGE || value < limits.lo || value > limits.hi) {
        *pkind = SETTING_REFUSED;
        snprintf(problem, size, "%.63s is outside %lld..%lld", text, limits.lo, limits.hi);
        return;
    }
    *pkind = SETTING_OK;
    snprintf(problem, size, "%s", "");
    if (pvalue != nullptr)
        *pvalue = (int)value;
}
