// run/vorex_free_result.cpp: vorex_free_result
#include "vorex.h"

#include <cstdlib>
#include <cstring>

void vorex_free_result(vorex_result *result)
{
    free(result->disp_arr);
    free(result->disp_float_arr);
    memset(result, 0, sizeof *result);
}
