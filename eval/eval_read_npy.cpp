// eval/eval_read_npy.cpp: eval_read_npy
//
// A numpy .npy file holding a two-dimensional array of little-endian float32
// or float64 in row order, as numpy.save writes one (the batch runner's float
// maps). The header is read into a bounded buffer and the declared size is
// checked against the image size limit before anything is allocated; a file
// shorter than its header says is refused.
#include "eval/eval.h"
#include "image/image.h"
#include "main/failure.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Headers must be shorter than this limit, so that header[] still has room for the NUL written
// after the last byte read.
static const size_t kHeaderLimit = 4096;   // numpy writes 128 bytes or so

// Frees the data array (null while nothing is allocated yet) and closes the file before
// file_error, which does not return, so no refusal leaves the file open.
[[noreturn]] static void refuse(FILE *file, float *arr, const char *filename, const char *problem)
{
    free(arr);
    fclose(file);
    file_error(filename, problem);
}

// The dictionary value after 'key': in the header, or null.
static const char *value_of(const char *header, const char *key)
{
    char pattern[32];
    snprintf(pattern, sizeof pattern, "'%s':", key);
    const char *at = strstr(header, pattern);
    if (at == nullptr)
        return nullptr;
    at += strlen(pattern);
    while (*at == ' ')
        at++;
    return at;
}

// The steps run in a fixed order: magic and version, header length, header text, then descr,
// fortran_order and shape, then the size check, the allocation and the samples.
void eval_read_npy(const char *filename, int *pwidth, int *pheight, float **pdisp_arr)
{
    FILE *file = fopen(filename, "rb");
    if (file == nullptr) {
        char problem[256];
        snprintf(problem, sizeof problem, "cannot open for reading: %s", strerror(errno));
        file_error(filename, problem);
    }
    unsigned char magic[10];
    if (fread(magic, 1, 8, file) != 8 || memcmp(magic, "\x93NUMPY", 6) != 0)
        refuse(file, nullptr, filename, "not a numpy .npy file");
    // Byte 6 is the format's major version, which sets the width of the header length field: two
    // bytes in version 1, four in versions 2 and 3, both little-endian.
    const int major = magic[6];
    size_t header_length = 0;
    if (major == 1) {
        if (fread(magic + 8, 1, 2, file) != 2)
            refuse(file, nullptr, filename, "truncated .npy header");
        header_length = magic[8] | (size_t)magic[9] << 8;
    } else if (major == 2 || major == 3) {
        unsigned char length[4];
        if (fread(length, 1, 4, file) != 4)
            refuse(file, nullptr, filename, "truncated .npy header");
        header_length = length[0] | (size_t)length[1] << 8 | (size_t)length[2] << 16
                        | (size_t)length[3] << 24;
    } else {
        refuse(file, nullptr, filename, "unknown .npy format version");
    }
    if (header_length >= kHeaderLimit)
        refuse(file, nullptr, filename, ".npy header too long");
    char header[kHeaderLimit];
    if (fread(header, 1, header_length, file) != header_length)
        refuse(file, nullptr, filename, "truncated .npy header");
    // The header is read as raw bytes, so it is terminated here before strstr and sscanf use it.
    header[header_length] = '\0';

    const char *descr = value_of(header, "descr");
    const char *order = value_of(header, "fortran_order");
    const char *shape = value_of(header, "shape");
    size_t sample_bytes = 0;
    if (descr != nullptr && strncmp(descr, "'<f4'", 5) == 0)
        sample_bytes = 4;
    else if (descr != nullptr && strncmp(descr, "'<f8'", 5) == 0)
        sample_bytes = 8;
    else
        refuse(file, nullptr, filename, "a .npy map must hold little-endian float32 or float64");
    if (order == nullptr || strncmp(order, "False", 5) != 0)
        refuse(file, nullptr, filename, "a .npy map must be in row order (not Fortran order)");
    // A shape such as "(480, 640)" gives height 480 and width 640, since numpy lists rows first.
    // The %n count stays 0 unless the closing parenthesis matched, so a shape with a third
    // dimension is refused.
    long long height = -1, width = -1;
    int consumed = 0;
    if (shape == nullptr || sscanf(shape, "(%lld, %lld)%n", &height, &width, &consumed) != 2
        || consumed == 0)
        refuse(file, nullptr, filename, "a .npy map must be a two-dimensional array");
    // image_size_check can throw. The file is closed here before the failure goes on, because
    // refuse is not used on this path.
    try {
        image_size_check(filename, width, height);
    } catch (const run_failure &) {
        fclose(file);
        throw;
    }

    const size_t n = (size_t)width * (size_t)height;
    float *arr = nullptr;
    try {
        arr = (float *)myMalloc(n * sizeof(float));
    } catch (const run_failure &) {
        fclose(file);
        throw;
    }
    // Each sample's bytes are put together as little-endian whatever the host's byte order is.
    // float64 values are narrowed to float, so the output array is float either way.
    for (size_t p = 0; p < n; p++) {
        unsigned char b[8];
        if (fread(b, 1, sample_bytes, file) != sample_bytes)
            refuse(file, arr, filename, "truncated .npy data");
        if (sample_bytes == 4) {
            uint32_t bits = b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
            memcpy(&arr[p], &bits, 4);
        } else {
            uint64_t bits = 0;
            for (int i = 7; i >= 0; i--)
                bits = bits << 8 | b[i];
            double v;
            memcpy(&v, &bits, 8);
            arr[p] = (float)v;
        }
    }
    fclose(file);
    *pwidth = (int)width;
    *pheight = (int)height;
    *pdisp_arr = arr;
}
