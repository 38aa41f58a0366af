// run/vorex_write_file.cpp: vorex_write_file
//
// For the files a caller writes in formats of its own (a batch's summary, a
// numpy array): the writer every map goes through, so that a link stays a
// link and a replaced file keeps its permissions, as the tool's outputs do.
#include "main/failure.h"
#include "output/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void vorex_write_file(const char *filename, const void *bytes, size_t size,
                      vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is written
    failure_catch(nullptr, failure, [&] {
        if (filename == nullptr)
            failure_throw(VOREX_FAILURE_REQUEST, 2, "vorex_write_file: no file name");
        if (bytes == nullptr && size > 0)
            failure_throw(VOREX_FAILURE_REQUEST, 2, "%.300s: no bytes to write", filename);
        output_file out;
        FILE *file = output_file_fopen(filename, &out);
        if (file == nullptr) {
            output_file_refuse(filename, errno);
        }
        if (size > 0)
            fwrite(bytes, 1, size, file);   // a short write sets the stream's error flag
        output_file_fclose(file, &out);
    });
}
