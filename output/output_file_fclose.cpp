// output/output_file_fclose.cpp: output_file_fclose
//
// Buffered bytes reach the file only in fclose, so a full disk may show only
// there. The reason given is the first failure's errno, or fclose's; EIO where
// the C library left none.
#include "output/output_file.h"
#include "main/failure.h"

#include <cerrno>
#include <cstring>

void output_file_fclose(FILE *file, const output_file *out, output_held *held)
{
    bool failed = ferror(file) != 0;
    int err = failed ? errno : 0;
    if (fclose(file) != 0) {
        failed = true;
        err = errno;
    }
    if (failed) {
        output_file_discard(out);
        char problem[256];
        snprintf(problem, sizeof problem, "cannot write file: %s", strerror(err != 0 ? err : EIO));
        file_error(out->filename, problem);
    }
    output_file_keep(out, held);
}
