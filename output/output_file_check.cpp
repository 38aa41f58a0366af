// output/output_file_check.cpp: output_file_check
//
// The writer's own way in, so that the check and the write cannot disagree:
// what output_file_open refuses here is what the write would have failed on
// at the end of the run.
#include "output/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int output_file_check(const char *filename)
{
    struct stat st;
    if (stat(filename, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return 0;
    output_file out;
    const int fd = output_file_open(filename, &out);
    if (fd < 0)
        return errno;
    close(fd);
    output_file_discard(&out);
    return 0;
}
