// run/settings_parse_int.cpp: settings_parse_int
//
// The parameter file and the command line read numbers by this one rule, so
// that the same text gets the same answer and the same message from both.
#include "run/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

void settings_parse_int(const char *text, int field, int *pvalue, setting_text *pkind,
                        char *problem, size_t size)
{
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
    problem[0] = '\0';
    *pvalue = (int)value;
}
