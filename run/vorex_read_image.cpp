// run/vorex_read_image.cpp: vorex_read_image
//
// The readers leave nothing behind when they fail, so neither does this.
#include "main/failure.h"
#include "run/image_format.h"

void vorex_read_image(const char *filename, int *pwidth, int *pheight, int **pimage_arr,
                      vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    if (pimage_arr != nullptr)
        *pimage_arr = nullptr;
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_read_image", {{filename, "filename"}, {pwidth, "pwidth"},
                                        {pheight, "pheight"}, {pimage_arr, "pimage_arr"}});
        read_image_by_name(filename, pwidth, pheight, pimage_arr);
    });
}
