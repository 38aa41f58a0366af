// run/vorex_preset_name.cpp: vorex_preset_name
#include "run/vorex_internal.h"

void vorex_preset_name(int index, const char **pname)
{
    // An index outside 0..PRESET_COUNT-1 yields a null name instead of failing.
    if (pname != nullptr)
        *pname = index >= 0 && index < PRESET_COUNT ? PRESETS[index].name : nullptr;
}
