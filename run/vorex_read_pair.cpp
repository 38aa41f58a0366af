// run/vorex_read_pair.cpp: vorex_read_pair
#include "run/run.h"
#include "main/failure.h"

#include <cstdlib>

void vorex_read_pair(const char *filename1, const char *filename2, int *pwidth, int *pheight,
                     int **pI1_arr, int **pI2_arr, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    // Cleared at entry so a failure before any read leaves null arrays, not whatever the caller
    // held.
    if (pI1_arr != nullptr)
        *pI1_arr = nullptr;
    if (pI2_arr != nullptr)
        *pI2_arr = nullptr;
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_read_pair", {{filename1, "filename1"}, {filename2, "filename2"},
                                       {pwidth, "pwidth"}, {pheight, "pheight"},
                                       {pI1_arr, "pI1_arr"}, {pI2_arr, "pI2_arr"}});
        run_read_pair(filename1, filename2, false, nullptr, pwidth, pheight, pI1_arr, pI2_arr);
    });
    // On failure both arrays are freed and nulled, so a failed call hands back nothing; having
    // been nulled at entry, they hold either null or what the read set. With either output pointer
    // null, the null check refused the call before any read.
    if (failure->status != 0 && pI1_arr != nullptr && pI2_arr != nullptr) {
        free(*pI1_arr);
        free(*pI2_arr);
        *pI1_arr = *pI2_arr = nullptr;
    }
}
