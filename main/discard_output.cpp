// main/discard_output.cpp: discard_output
//
// Writers call this before file_error so that a failed write leaves no
// half-written result behind.
#include "main/failure.h"

#include <sys/stat.h>

void discard_output(const char *filename)
{
    struct stat st;
    if (lstat(filename, &st) == 0 && S_ISREG(st.st_mode))
        remove(filename);
}
