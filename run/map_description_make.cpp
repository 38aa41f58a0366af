// run/map_description_make.cpp: map_description_make
//
// The settings named are those the run's data term uses, as in the argument
// mode's "Settings:" line.
#include "run/map_description.h"
#include "run/settings.h"

#include <cstdio>

void map_description_make(map_encoding encoding, const vorex_settings *s, char *text, size_t size)
{
    char listed[400];
    settings_list(s, SETTINGS_DESCRIPTION, listed, sizeof listed);
    snprintf(text, size, "vorex disparity map: encoding=%s %s",
             encoding == MAP_ENCODING_X256 ? "x256" : "8bit", listed);
}
