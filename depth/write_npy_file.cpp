// depth/write_npy_file.cpp: write_npy_file
//
// The format numpy.save writes for a float32 array: the magic, version 1.0,
// a header dictionary padded with spaces to a multiple of 64 bytes, ending
// in a line break, then the values. Bytes are assembled from each float's bit
// pattern, so the file is the same whatever the machine's byte order.
#include "depth/depth.h"
#include "main/failure.h"
#include "output/output_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

void write_npy_file(const char *filename, int width, int height, const float *arr)
{
    char header[128];
    int n = snprintf(header + 10, sizeof header - 10,
                     "{'descr': '<f4', 'fortran_order': False, 'shape': (%d, %d), }", height,
                     width);
    int total = 10 + n + 1;
    const int padded = (total + 63) / 64 * 64;
    memset(header + 10 + n, ' ', padded - total);
    header[padded - 1] = '\n';
    memcpy(header, "\x93NUMPY\x01\x00", 8);
    header[8] = (char)((padded - 10) & 0xff);
    header[9] = (char)((padded - 10) >> 8);

    unsigned char *row = (unsigned char *)myMalloc((size_t)width * 4 + 1);
    output_file out;
    FILE *file = output_file_fopen(filename, &out);
    if (file == nullptr) {
        int err = errno;
        free(row);
        output_file_refuse(filename, err);
    }
    bool ok = fwrite(header, 1, padded, file) == (size_t)padded;
    for (int y = 0; ok && y < height; y++) {
        for (int x = 0; x < width; x++) {
            uint32_t bits;
            memcpy(&bits, arr + (size_t)y * width + x, 4);
            for (int k = 0; k < 4; k++)
                row[4 * x + k] = (unsigned char)(bits >> (8 * k));
        }
        ok = fwrite(row, 1, (size_t)width * 4, file) == (size_t)width * 4;
    }
    free(row);
    output_file_fclose(file, &out);
}
