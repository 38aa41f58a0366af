// output/output_file_part_name.cpp: output_file_part_name
//
// Hidden, and named after the output and its writer, so that a user listing
// the folder sees only whole files and whoever saw a writer die can find what
// it left (output_file_remove_parts).
#include "output/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

static const int MAX_BASE_IN_NAME = 200;  // of the output's name, kept in the temporary name

int output_file_part_name(const char *target, long writer, int attempt, char *path)
{
    const char *slash = strrchr(target, '/');
    int dir_length = slash != nullptr ? (int)(slash - target) + 1 : 0;
    const char *base = target + dir_length;
    int length = snprintf(path, OUTPUT_PATH_SIZE, "%.*s.%.*s.%ld-%d.part", dir_length, target,
                          MAX_BASE_IN_NAME, base, writer, attempt);
    if (length >= OUTPUT_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}
