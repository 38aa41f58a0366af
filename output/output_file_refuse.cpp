// output/output_file_refuse.cpp: output_file_refuse
#include "output/output_file.h"
#include "main/failure.h"

#include <cstring>

void output_file_refuse(const char *filename, int err)
{
    char problem[256];
    // snprintf cuts a reason too long for the 256 bytes, so the message always stays terminated.
    snprintf(problem, sizeof problem, "cannot open for writing: %s", strerror(err));
    file_error(filename, problem);
}
