// depth/depth_write_cloud.cpp: depth_write_cloud
//
// The points are counted before anything is written, since the header
// gives their number. Each vertex is 16 bytes, assembled from the floats'
// bit patterns, so the file is the same whatever the machine's byte order.
#include "depth/depth.h"
#include "main/failure.h"
#include "output/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Three floats for x, y and z, then red, green, blue and confidence bytes make 16 bytes a vertex,
// in the order the header's properties list them.
constexpr int VERTEX_BYTES = 3 * 4 + 3 + 1;

// Clamps to a byte: 300 gives 255 and -4 gives 0.
static unsigned char byte_of(int value)
{
    return (unsigned char)std::min(255, std::max(0, value));
}

// Writes the least significant byte first, as binary_little_endian in the header requires.
static void put_float(unsigned char *at, float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    for (int k = 0; k < 4; k++)
        at[k] = (unsigned char)(bits >> (8 * k));
}

// The point of pixel (x, y) at depth z, or false where it has none: no
// depth, or a position beyond a float's range (a centre far off the image).
static bool point_of(const vorex_camera *camera, int x, int y, float z, float xyz[3])
{
    if (!std::isfinite(z))
        return false;
    // Back-projection through the pinhole: with cx 320, focal 1000 and z 2, pixel x 420 gives X =
    // 100 * 2 / 1000 = 0.2, in the baseline's unit.
    xyz[0] = (float)((x - camera->cx) * z / camera->focal);
    xyz[1] = (float)((y - camera->cy) * z / camera->focal);
    xyz[2] = z;
    return std::isfinite(xyz[0]) && std::isfinite(xyz[1]);
}

void depth_write_cloud(const char *filename, const vorex_camera *camera, int width, int height,
                       const float *disp_arr, const int *rgb_arr, const int *confidence_arr,
                       int min_confidence)
{
    const size_t n = (size_t)width * height;
    float *depth_arr = (float *)myMalloc(n * sizeof(float));
    // Infinity marks pixels with no depth, and point_of turns them away.
    depth_of(camera, width, height, disp_arr, std::numeric_limits<float>::infinity(), depth_arr);
    size_t points = 0;
    float xyz[3];
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const size_t p = (size_t)y * width + x;
            // The counting pass applies the same two tests as the writing pass, so the header's
            // vertex count matches the vertices written.
            points += confidence_arr[p] >= min_confidence && point_of(camera, x, y, depth_arr[p],
                                                                      xyz);
        }

    unsigned char *row = (unsigned char *)malloc((size_t)width * VERTEX_BYTES + 1);
    if (row == nullptr) {
        free(depth_arr);
        memory_error("malloc error in 'depth_write_cloud'", (size_t)width * VERTEX_BYTES + 1);
    }
    output_file out;
    FILE *file = output_file_fopen(filename, &out);
    if (file == nullptr) {
        // errno is saved before the frees, which may change it.
        int err = errno;
        free(row);
        free(depth_arr);
        output_file_refuse(filename, err);
    }
    // The header is written with the count found above; a failed fprintf leaves ok false, and then
    // no vertex is written.
    bool ok = fprintf(file,
                      "ply\n"
                      "format binary_little_endian 1.0\n"
                      "comment vorex points: image 1's camera frame (x right, y down, z forward), "
                      "the baseline's unit\n"
                      "comment confidence 0..255 as the run's duh_conf.tiff\n"
                      "element vertex %zu\n"
                      "property float x\n"
                      "property float y\n"
                      "property float z\n"
                      "property uchar red\n"
                      "property uchar green\n"
                      "property uchar blue\n"
                      "property uchar confidence\n"
                      "end_header\n",
                      points) > 0;
    // One row's vertices are gathered in the buffer and written with one fwrite; after a short
    // write ok is false and the later rows are skipped.
    for (int y = 0; ok && y < height; y++) {
        size_t bytes = 0;
        for (int x = 0; x < width; x++) {
            const size_t p = (size_t)y * width + x;
            if (confidence_arr[p] < min_confidence || !point_of(camera, x, y, depth_arr[p], xyz))
                continue;
            unsigned char *v = row + bytes;
            for (int k = 0; k < 3; k++)
                put_float(v + 4 * k, xyz[k]);
            // rgb_arr holds three ints per pixel at 3 * p, in the order red, green, blue, as the
            // header declares them.
            for (int c = 0; c < 3; c++)
                v[12 + c] = byte_of(rgb_arr[3 * p + c]);
            v[15] = byte_of(confidence_arr[p]);
            bytes += VERTEX_BYTES;
        }
        ok = fwrite(row, 1, bytes, file) == bytes;
    }
    free(row);
    free(depth_arr);
    // The file is closed through output_file_fclose whether or not every write succeeded.
    output_file_fclose(file, &out);
}
