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

void eval_check_outputs(const char *map, const char *truth, const char *mask,
                        const eval_picture *pictures, int count)
{
    const char *const inputs[3] = {map, truth, mask};
    const char *const input_names[3] = {"map", "truth", "mask"};
    for (int i = 0; i < count; i++) {
        const eval_picture *p = &pictures[i];
        bool same = false;
        for (int k = 0; k < 3; k++) {
            if (inputs[k] == nullptr)
                continue;
            output_file_same(p->filename, inputs[k], &same);
            if (same)
                refuse(p, input_names[k], inputs[k]);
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
