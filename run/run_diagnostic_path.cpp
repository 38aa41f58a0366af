// run/run_diagnostic_path.cpp: run_diagnostic_path
//
// The bare name in the working directory, so that messages read as they
// always have ("duh_disp.tiff: cannot open for writing: ...").
#include "run/run_outputs.h"

#include <cstdio>

void run_diagnostic_path(const char *dir, const char *name, char *path, size_t size)
{
    if (dir[0] == '\0')
        snprintf(path, size, "%s", name);
    else
        snprintf(path, size, "%s/%s", dir, name);
}
