// run/vorex_read_image.cpp: vorex_read_image
//
// The readers leave nothing behind when they fail, so neither does this.
#include "main/failure.h"
#include "run/image_format.h"

void vorex_read_image(const char *filename, int *pwidth, int *pheight, int **pimage_arr,
                      vorex_failure *failure)
{
    *pimage_arr = nullptr;
    failure_catch(nullptr, failure,
                  [&] { read_image_by_name(filename, pwidth, pheight, pimage_arr); });
}
