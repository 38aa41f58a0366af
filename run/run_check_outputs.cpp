// run/run_check_outputs.cpp: run_check_outputs
//
// Files are compared as output_file_same compares them, by identity and, for
// files not there yet, by where writing them would put them. An output that
// does not exist yet cannot be an input. The names a problem quotes are cut
// to a length that leaves the message room for its end ("choose another
// name"), however long a directory's name is.
#include "run/run_outputs.h"
#include "main/failure.h"
#include "output/output_file.h"

#include <sys/stat.h>

#include <cstring>

static void check_not_an_input(const char *output, const char *what, const char *filename1,
                               const char *filename2)
{
    struct stat out;
    if (stat(output, &out) != 0)
        return;
    const char *inputs[2] = {filename1, filename2};
    for (int i = 0; i < 2; i++) {
        bool same = false;
        output_file_same(output, inputs[i], &same);
        if (same) {
            char problem[FAILURE_MESSAGE_SIZE - 100];
            snprintf(problem, sizeof problem,
                     "the %s would replace image %d (%.200s); choose another name", what, i + 1,
                     inputs[i]);
            file_error(output, problem);
        }
    }
}

static bool same_file(const char *name1, const char *name2)
{
    bool same = false;
    output_file_same(name1, name2, &same);
    return same;
}

// The picture is written last: it would replace any other output.
static void check_picture(const char *picture, const char *filename_map, const char paths[][4200],
                          int nbr_paths)
{
    if (same_file(picture, filename_map))
        file_error(picture, "the colour picture would replace the disparity map of the same run; "
                            "choose another name");
    for (int i = 0; i < nbr_paths; i++)
        if (same_file(picture, paths[i])) {
            char problem[FAILURE_MESSAGE_SIZE - 100];
            snprintf(problem, sizeof problem,
                     "the colour picture would replace the diagnostic image %.200s of the same "
                     "run; choose another name", paths[i]);
            file_error(picture, problem);
        }
}

void run_check_outputs(const char *filename1, const char *filename2, const char *filename_map,
                       const char *diagnostics_dir, const char *picture)
{
    check_not_an_input(filename_map, "disparity map", filename1, filename2);
    if (picture != nullptr)
        check_not_an_input(picture, "colour picture", filename1, filename2);
    if (diagnostics_dir == nullptr) {
        if (picture != nullptr)
            check_picture(picture, filename_map, nullptr, 0);
        return;
    }
    char paths[2][4200];
    const char *names[2] = {"duh_disp.tiff", "duh_conf.tiff"};
    for (int i = 0; i < 2; i++) {
        run_diagnostic_path(diagnostics_dir, names[i], paths[i], sizeof paths[i]);
        check_not_an_input(paths[i], "diagnostic image", filename1, filename2);
    }
    // The diagnostic images are written first; the map would replace one of them.
    for (int i = 0; i < 2; i++) {
        if (same_file(filename_map, paths[i])) {
            char problem[FAILURE_MESSAGE_SIZE - 100];
            snprintf(problem, sizeof problem,
                     "the disparity map would replace the diagnostic image %.200s of the same "
                     "run; choose another name", paths[i]);
            file_error(filename_map, problem);
        }
    }
    if (same_file(paths[0], paths[1]))
        file_error(paths[1], "the diagnostic image would replace the other one (duh_disp.tiff) "
                             "of the same run; choose another name");
    if (picture != nullptr)
        check_picture(picture, filename_map, paths, 2);
}
