// run/map_description_read.cpp: map_description_read
//
// Only the encoding and the range are taken; a text that is not ours, or a
// range that is not two whole numbers in order, says nothing.
#include "run/map_description.h"
#include "run/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char kPrefix[] = "vorex disparity map:";

// The whole number after " key=" in `text`.
static bool find_int(const char *text, const char *key, int *pvalue)
{
    char pattern[SETTING_NAME_SIZE + 3];
    snprintf(pattern, sizeof pattern, " %s=", key);
    const char *at = strstr(text, pattern);
    if (at == nullptr)
        return false;
    const char *digits = at + strlen(pattern);
    char *end = nullptr;
    errno = 0;
    long v = strtol(digits, &end, 10);
    if (end == digits || (*end != ' ' && *end != '\0') || errno != 0 || v < -DISPARITY_LIMIT
        || v > DISPARITY_LIMIT)
        return false;
    *pvalue = (int)v;
    return true;
}

void map_description_read(const char *text, map_encoding *pencoding, int *pmin_d1, int *pmax_d1)
{
    *pencoding = MAP_ENCODING_NONE;
    if (strncmp(text, kPrefix, sizeof kPrefix - 1) != 0)
        return;
    if (strstr(text, " encoding=8bit") != nullptr)
        *pencoding = MAP_ENCODING_8BIT;
    else if (strstr(text, " encoding=x256") != nullptr)
        *pencoding = MAP_ENCODING_X256;
    int min_d1 = 0, max_d1 = 0;
    if (find_int(text, SETTINGS[FIELD_MIN_D1].name, &min_d1)
        && find_int(text, SETTINGS[FIELD_MAX_D1].name, &max_d1) && min_d1 < max_d1) {
        *pmin_d1 = min_d1;
        *pmax_d1 = max_d1;
    }
}
