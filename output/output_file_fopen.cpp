// output/output_file_fopen.cpp: output_file_fopen
//
// errno is kept across the clean-up so that the writer's message names why the
// stream could not be had, not why closing or removing went as it did.
#include "output/output_file.h"

#include <unistd.h>

#include <cerrno>

FILE *output_file_fopen(const char *filename, output_file *out)
{
    int fd = output_file_open(filename, out);
    if (fd < 0)
        return nullptr;
    FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        int err = errno;
        close(fd);
        output_file_discard(out);
        errno = err;
    }
    return file;
}
