// run/vorex_read_pair.cpp: vorex_read_pair
#include "run/run.h"
#include "main/failure.h"

#include <cstdlib>

void vorex_read_pair(const char *filename1, const char *filename2, int *pwidth, int *pheight,
                     int **pI1_arr, int **pI2_arr, vorex_failure *failure)
{
    *pI1_arr = *pI2_arr = nullptr;
    failure_catch(nullptr, failure, [&] {
        run_read_pair(filename1, filename2, false, nullptr, pwidth, pheight, pI1_arr, pI2_arr);
    });
    if (failure->status != 0) {
        free(*pI1_arr);
        free(*pI2_arr);
        *pI1_arr = *pI2_arr = nullptr;
    }
}
