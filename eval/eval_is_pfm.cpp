// eval/eval_is_pfm.cpp: eval_is_pfm
//
// A map or a truth is a PFM file by its extension alone, as the tool's images
// are read by theirs (run/image_format.h); every other name is an image.
#include "eval/eval.h"

#include <cstring>

void eval_is_pfm(const char *filename, bool *pis_pfm)
{
    const char *dot = strrchr(filename, '.');
    *pis_pfm = dot != nullptr && (strcmp(dot + 1, "pfm") == 0 || strcmp(dot + 1, "PFM") == 0);
}
