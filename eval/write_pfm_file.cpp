// eval/write_pfm_file.cpp: write_pfm_file
//
// Writes a greyscale PFM with scale -1 (little-endian) or 1 (big-endian),
// bottom row first as the format stores it. A file that cannot be written is
// removed and ends the run through file_error.
#include "eval/eval.h"
#include "main/main.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

void write_pfm_file(const char *filename, int width, int height, const float *disp_arr,
                    int little_endian)
{
    FILE *file = fopen(filename, "wb");
    if (file == nullptr)
        file_error(filename, strerror(errno));
    bool ok = fprintf(file, "Pf\n%d %d\n%s\n", width, height, little_endian ? "-1" : "1") > 0;
    unsigned char *row = (unsigned char *)myMalloc((size_t)width * 4);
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
    if (fclose(file) != 0)
        ok = false;
    if (!ok) {
        discard_output(filename);
        file_error(filename, "cannot write the PFM file");
    }
}
