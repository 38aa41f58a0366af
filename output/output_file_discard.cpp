// output/output_file_discard.cpp: output_file_discard
//
// Only the temporary file, which this run created, is removed: an output
// written in place is a device or a FIFO, never ours to delete, and the file
// under the output's name is left as it was before the write began.
#include "output/output_file.h"

#include <unistd.h>

void output_file_discard(const output_file *out)
{
    if (out->target[0] != '\0')
        unlink(out->path);
}
