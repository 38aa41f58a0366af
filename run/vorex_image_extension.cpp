// run/vorex_image_extension.cpp: vorex_image_extension
#include "run/vorex_internal.h"

void vorex_image_extension(int index, const char **pext)
{
    // Outside 0..IMAGE_EXTENSION_COUNT-1 the answer is null, which ends a walk over the indices.
    if (pext != nullptr)
        *pext = index >= 0 && index < IMAGE_EXTENSION_COUNT ? IMAGE_EXTENSIONS[index].ext : nullptr;
}
