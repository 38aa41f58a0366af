// run/vorex_setting_count.cpp: vorex_setting_count
#include "run/vorex_internal.h"

void vorex_setting_count(int *pcount)
{
    // The number of rows in SETTINGS; valid fields are 0..count-1.
    if (pcount != nullptr)
        *pcount = SETTING_ROWS;
}
