// output/output_file_remove_parts.cpp: output_file_remove_parts
//
// The names are made as the writer made them, from the output's real path,
// so a link to the output finds the files beside the file it leads to. Only
// those exact names are removed: a file of the writer's pattern with another
// writer's id belongs to a run that may still be going on.
#include "output/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int output_file_remove_parts(const char *filename, long writer)
{
    char resolved[OUTPUT_PATH_SIZE];
    struct stat st;
    bool exists = false;
    if (output_file_resolve(filename, resolved, &st, &exists) != 0)
        return -1;
    int removed = 0;
    char path[OUTPUT_PATH_SIZE];
    for (int attempt = 0; attempt < OUTPUT_PART_ATTEMPTS; attempt++) {
        if (output_file_part_name(resolved, writer, attempt, path) != 0)
            return -1;
        if (unlink(path) == 0)
            removed++;
    }
    errno = 0;
    return removed;
}
