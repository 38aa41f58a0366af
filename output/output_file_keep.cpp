// output/output_file_keep.cpp: output_file_keep
#include "output/output_file.h"
#include "main/failure.h"

void output_file_keep(const output_file *out, output_held *held)
{
    if (held == nullptr) {
        output_file_commit(out);
        return;
    }
    // A run holds a few outputs it names itself: more is a mistake of its code.
    if (held->count == OUTPUT_HELD_MAX)
        error_handler("output_file_keep");
    held->files[held->count++] = *out;
}
