// eval/eval_check_outputs.cpp: eval_check_outputs
//
// A picture that is one of the inputs would destroy it: the truth is often
// the only copy there is. The files are compared as the tool compares its
// outputs with its images (output_file_same), before anything is read, so a
// refused run has written nothing. Pictures are written in order, so a later
// one under an earlier one's name would replace it.
#include "eval/eval.h"
#include "main/failure.h"
#include "output/output_file.h"

[[noreturn]] static void refuse(const eval_picture *picture, const char *what, const char *name)
{
    if (picture->given)
        failure_throw(VOREX_FAILURE_REQUEST, 2,
                      "%.300s: the %s would replace the %s (%.300s); choose another name",
                      picture->filename, picture->what, what, name);
    failure_throw(VOREX_FAILURE_REQUEST, 2,
                  "%.300s: the %s, named after the map, would replace the %s (%.300s); name it "
                  "with %s",
                  picture->filename, picture->what, what, name, picture->option);
}

void eval_check_outputs(const char *map, const char *truth, const eval_picture *pictures,
                        int count)
{
    for (int i = 0; i < count; i++) {
        const eval_picture *p = &pictures[i];
        bool same = false;
        output_file_same(p->filename, map, &same);
        if (same)
            refuse(p, "map", map);
        if (truth != nullptr) {
            output_file_same(p->filename, truth, &same);
            if (same)
                refuse(p, "truth", truth);
        }
        for (int j = 0; j < i; j++) {
            output_file_same(p->filename, pictures[j].filename, &same);
            if (same) {
                char what[64];
                snprintf(what, sizeof what, "%s of the same run", pictures[j].what);
                refuse(p, what, pictures[j].filename);
            }
        }
    }
}
