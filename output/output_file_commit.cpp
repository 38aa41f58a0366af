// output/output_file_commit.cpp: output_file_commit
//
// rename() replaces the output in one step, so no reader ever sees a file
// between the old one and the new one. It does not wait for the data to reach
// the disk: a power cut right after a run may still lose the new file, which
// an interrupted or killed run no longer can.
#include "output/output_file.h"
#include "main/failure.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

void output_file_commit(const output_file *out)
{
    if (out->target[0] == '\0')
        return;   // written in place
    if (rename(out->path, out->target) != 0) {
        int err = errno;
        unlink(out->path);
        char problem[256];
        snprintf(problem, sizeof problem, "cannot put the written file in place: %s", strerror(err));
        file_error(out->filename, problem);
    }
}
