// pfm/read_pfm_file.cpp: read_pfm_file
//
// Header: "Pf", width, height and scale, separated by whitespace, then exactly
// one whitespace byte before the samples, or "\r\n" in a file written with
// Windows line ends: taking its \r alone would shift every sample by a byte.
// (A lone \r followed by a sample whose first byte is \n cannot be told
// from that; no writer ends lines with a lone \r.) Every header token is read into a
// bounded buffer, the declared size is checked against the image size limit
// before anything is allocated, and a file shorter than the declared size is
// refused rather than read past. Bytes after the last sample are ignored.
#include "pfm/pfm_files.h"
#include "image/image.h"
#include "main/failure.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

static const int TOKEN_SIZE = 32;

[[noreturn]] static void refuse(FILE *file, const char *filename, const char *problem)
{
    fclose(file);
    file_error(filename, problem);
}

// Next token after any whitespace; returns the byte that ended it (EOF or a
// whitespace byte), or 0 when the token does not fit.
static int next_token(FILE *file, char *token)
{
    int c;
    do
        c = getc(file);
    while (c != EOF && isspace(c));
    int n = 0;
    while (c != EOF && !isspace(c)) {
        if (n == TOKEN_SIZE - 1)
            return 0;
        token[n++] = (char)c;
        c = getc(file);
    }
    token[n] = '\0';
    return c;
}

static long long parse_size(FILE *file, const char *filename, const char *token, const char *what)
{
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(token, &end, 10);
    if (token[0] == '\0' || *end != '\0' || errno != 0) {
        char problem[96];
        snprintf(problem, sizeof problem, "bad PFM header: %s is not an integer", what);
        refuse(file, filename, problem);
    }
    return v;
}

static bool host_is_little_endian()
{
    const uint16_t one = 1;
    unsigned char b;
    memcpy(&b, &one, 1);
    return b == 1;
}

void read_pfm_file(const char *filename, int *pwidth, int *pheight, float **pdisp_arr)
{
    FILE *file = fopen(filename, "rb");
    if (file == nullptr)
        file_error(filename, strerror(errno));

    char token[TOKEN_SIZE];
    int end = next_token(file, token);
    if (strcmp(token, "PF") == 0)
        refuse(file, filename, "colour PFM (PF) is not a disparity map; greyscale Pf expected");
    if (end == 0 || strcmp(token, "Pf") != 0)
        refuse(file, filename, "not a greyscale PFM file (no Pf header)");
    if (next_token(file, token) == 0)
        refuse(file, filename, "bad PFM header: width too long");
    long long width = parse_size(file, filename, token, "width");
    if (next_token(file, token) == 0)
        refuse(file, filename, "bad PFM header: height too long");
    long long height = parse_size(file, filename, token, "height");
    end = next_token(file, token);
    char *stop = nullptr;
    double scale = strtod(token, &stop);
    if (end == 0 || token[0] == '\0' || *stop != '\0' || !std::isfinite(scale) || scale == 0.0)
        refuse(file, filename, "bad PFM header: scale must be a non-zero number");
    if (end == '\r') {
        const int c = getc(file);
        if (c != '\n')
            ungetc(c, file);   // nothing for EOF
    }
    if (end == EOF)
        refuse(file, filename, "truncated PFM file (no samples)");
    if (width <= 0 || height <= 0 || width > IMAGE_MAX_PIXELS || height > IMAGE_MAX_PIXELS ||
        width * height > IMAGE_MAX_PIXELS) {
        fclose(file);
        image_size_check(filename, width, height);  // ends the run with the size message
    }

    const size_t row_bytes = (size_t)width * 4;
    const bool swap = (scale < 0) != host_is_little_endian();
    float *disp_arr = (float *)myMalloc((size_t)width * height * sizeof(float));
    unsigned char *row = (unsigned char *)myMalloc(row_bytes);
    for (long long r = 0; r < height; r++) {
        if (fread(row, 1, row_bytes, file) != row_bytes) {
            free(row);
            free(disp_arr);
            refuse(file, filename, "truncated PFM file (fewer samples than width x height)");
        }
        float *out = disp_arr + (size_t)(height - 1 - r) * width;  // bottom row first in the file
        for (long long x = 0; x < width; x++) {
            unsigned char *b = row + 4 * x;
            if (swap) {
                unsigned char t = b[0];
                b[0] = b[3], b[3] = t;
                t = b[1];
                b[1] = b[2], b[2] = t;
            }
            memcpy(out + x, b, 4);
        }
    }
    free(row);
    fclose(file);
    *pwidth = (int)width;
    *pheight = (int)height;
    *pdisp_arr = disp_arr;
}
