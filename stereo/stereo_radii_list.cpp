// stereo/stereo_radii_list.cpp: stereo_radii_list
#include "stereo/stereo_rules.h"

#include <cstdio>

// Writes STEREO_RADII into text as a list joined by ", ", each radius appended at the used offset.
void stereo_radii_list(char *text, size_t size)
{
    if (size == 0)
        return;
    text[0] = '\0';
    size_t used = 0;
    for (int r : STEREO_RADII) {
        const int n = snprintf(text + used, size - used, "%s%d", used > 0 ? ", " : "", r);
        // When a radius does not fit, snprintf has still written what fits, zero-terminated, so
        // the list ends cut short.
        if (n < 0 || (size_t)n >= size - used)
            return;
        used += (size_t)n;
    }
}
