// output/output_held_discard.cpp: output_held_discard
#include "output/output_file.h"

// Discards every output still held, then empties the list so a later commit or discard finds
// nothing.
void output_held_discard(output_held *held)
{
    for (int i = 0; i < held->count; i++)
        output_file_discard(&held->files[i]);
    held->count = 0;
}
