// output/output_held_commit.cpp: output_held_commit
//
// Each output leaves the list before it is put in place, so a failure leaves
// held only those still to go, for output_held_discard.
#include "output/output_file.h"

void output_held_commit(output_held *held)
{
    while (held->count > 0) {
        held->count--;
        output_file_commit(&held->files[held->count]);
    }
}
