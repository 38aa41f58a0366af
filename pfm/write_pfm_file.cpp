// pfm/write_pfm_file.cpp: write_pfm_file
//
// Bytes are assembled from each float's bit pattern, so the file is the same
// whatever the machine's byte order. Written through a temporary file beside
// the output and renamed over it, like the image writers. A failed write ends
// the loop early; output_file_fclose finds it in the stream's error flag.
#include "pfm/pfm_files.h"
#include "main/failure.h"
#include "output/output_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

void write_pfm_file(const char *filename, int width, int height, const float *disp_arr,
                    int little_endian)
{
    unsigned char *row = (unsigned char *)myMalloc((size_t)width * 4 + 1);
    output_file out;
    FILE *file = output_file_fopen(filename, &out);
    if (file == nullptr) {
        int err = errno;
        free(row);
        output_file_refuse(filename, err);
    }
    bool ok = fprintf(file, "Pf\n%d %d\n%s\n", width, height, little_endian ? "-1" : "1") > 0;
    for (int r = height - 1; ok && r >= 0; r--) {
        for (int x = 0; x < width; x++) {
            uint32_t bits;
            memcpy(&bits, disp_arr + (size_t)r * width + x, 4);
            for (int k = 0; k < 4; k++) {
                int shift = little_endian ? 8 * k : 8 * (3 - k);
                row[4 * x + k] = (unsigned char)(bits >> shift);
            }
        }
        ok = fwrite(row, 1, (size_t)width * 4, file) == (size_t)width * 4;
    }
    free(row);
    output_file_fclose(file, &out);
}
