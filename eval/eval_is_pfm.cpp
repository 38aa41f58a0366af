// eval/eval_is_pfm.cpp: eval_is_pfm
//
// A map or a truth is a PFM file by its extension alone (DATA_PFM), as the
// tool's images are read by theirs (run/image_format.h); every other name is
// an image.
#include "eval/eval.h"
#include "run/vorex_internal.h"

void eval_is_pfm(const char *filename, bool *pis_pfm)
{
    data_format format;
    data_format_of(filename, &format);
    *pis_pfm = format == DATA_PFM;
}
