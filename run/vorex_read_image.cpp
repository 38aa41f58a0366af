// run/vorex_read_image.cpp: vorex_read_image
//
// The readers leave nothing behind when they fail, so neither does this.
#include "main/failure.h"
#include "run/image_format.h"

void vorex_read_image(const char *filename, int *pwidth, int *pheight, int **pimage_arr,
                      vorex_failure *failure)
{
    failure->status = 0;
    failure->message[0] = '\0';
    *pimage_arr = nullptr;
    try {
        read_image_by_name(filename, pwidth, pheight, pimage_arr);
    } catch (const run_failure &f) {
        *pimage_arr = nullptr;
        failure_hand_over(&f, nullptr, failure);
    }
}
