// run/vorex_free_result.cpp: vorex_free_result
//
// Null is nothing to free, as for free.
#include "vorex.h"

#include <cstdlib>
#include <cstring>

void vorex_free_result(vorex_result *result)
{
    if (result == nullptr)
        return;
    free(result->disp_arr);
    free(result->disp_float_arr);
    memset(result, 0, sizeof *result);
}
