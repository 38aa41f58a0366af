// main/run_check_outputs.cpp: run_check_outputs
//
// Files are compared by identity, not by name, since many names reach one
// file. An output that does not exist yet cannot be an input.
#include "main/run_outputs.h"
#include "main/failure.h"

#include <sys/stat.h>

#include <initializer_list>

static void check_not_an_input(const char *output, const char *what, const char *filename1,
                               const char *filename2)
{
    struct stat out;
    if (stat(output, &out) != 0)
        return;
    const char *inputs[2] = {filename1, filename2};
    for (int i = 0; i < 2; i++) {
        struct stat in;
        if (stat(inputs[i], &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            char problem[FAILURE_MESSAGE_SIZE - 100];
            snprintf(problem, sizeof problem,
                     "the %s would replace image %d (%s); choose another name", what, i + 1,
                     inputs[i]);
            file_error(output, problem);
        }
    }
}

void run_check_outputs(const char *filename1, const char *filename2, const char *filename_map,
                       const char *diagnostics_dir)
{
    check_not_an_input(filename_map, "disparity map", filename1, filename2);
    if (diagnostics_dir == nullptr)
        return;
    char path[4200];
    for (const char *name : {"duh_disp.tiff", "duh_conf.tiff"}) {
        run_diagnostic_path(diagnostics_dir, name, path, sizeof path);
        check_not_an_input(path, "diagnostic image", filename1, filename2);
    }
}
