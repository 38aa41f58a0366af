// run/run_check_outputs.cpp: run_check_outputs
//
// Files are compared by identity, not by name, since many names reach one
// file. An output that does not exist yet cannot be an input. Two outputs
// may both be new, so they are compared by where writing them would put
// them: the file at the end of their links, in its directory's real path.
#include "run/run_outputs.h"
#include "main/failure.h"
#include "output/output_file.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The file writing `output` replaces or creates. A name that cannot be
// followed stands for itself; writing it fails later in its own words.
static std::string written_file(const char *output)
{
    char resolved[OUTPUT_PATH_SIZE];
    struct stat st;
    bool exists = false;
    if (output_file_resolve(output, resolved, &st, &exists) != 0)
        return output;
    const char *slash = strrchr(resolved, '/');
    const std::string dir = slash == nullptr ? "." : std::string(resolved, slash - resolved + 1);
    char real_dir[PATH_MAX];
    if (realpath(dir.c_str(), real_dir) == nullptr)
        return resolved;
    return std::string(real_dir) + "/" + (slash == nullptr ? resolved : slash + 1);
}

// The picture is written last: it would replace any other output.
static void check_picture(const char *picture, const char *filename_map, const char paths[][4200],
                          int nbr_paths)
{
    const std::string file = written_file(picture);
    if (file == written_file(filename_map))
        file_error(picture, "the colour picture would replace the disparity map of the same run; "
                            "choose another name");
    for (int i = 0; i < nbr_paths; i++)
        if (file == written_file(paths[i])) {
            char problem[FAILURE_MESSAGE_SIZE - 100];
            snprintf(problem, sizeof problem,
                     "the colour picture would replace the diagnostic image %s of the same run; "
                     "choose another name", paths[i]);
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
    const std::string files[3] = {written_file(paths[0]), written_file(paths[1]),
                                  written_file(filename_map)};
    for (int i = 0; i < 2; i++) {
        if (files[2] == files[i]) {
            char problem[FAILURE_MESSAGE_SIZE - 100];
            snprintf(problem, sizeof problem,
                     "the disparity map would replace the diagnostic image %s of the same run; "
                     "choose another name", paths[i]);
            file_error(filename_map, problem);
        }
    }
    if (files[0] == files[1])
        file_error(paths[1], "the diagnostic image would replace the other one (duh_disp.tiff) "
                             "of the same run; choose another name");
    if (picture != nullptr)
        check_picture(picture, filename_map, paths, 2);
}
