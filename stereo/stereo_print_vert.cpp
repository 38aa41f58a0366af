// stereo/stereo_print_vert.cpp: stereo_print_vert
//
// Diagnostic dump of one vertex into the working directory: duh.tiff shows
// the pixels of image 1 that splat onto it (everything else transparent
// black), and duh.in traces its data cost over the disparity range as nodes
// for a mesh-plotting tool. Both files are replaced on every call. A dump
// that cannot be created or written fails the run; a partly written duh.in is
// removed first, and the image's arrays are freed whatever happens.
#include "stereo/stereo.h"
#include "main/failure.h"
#include "main/owned.h"
#include "tiff/tiff_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static void fail(const char *problem, int err)
{
    char message[256];
    snprintf(message, sizeof message, "%s: %s", problem, strerror(err));
    file_error("duh.in", message);
}

void stereo_print_vert(const int *I1_arr, int width, int height, int min_d1, int max_d1,
                       const int *disp_lower_bound, const int *disp_upper_bound, mesh m,
                       const splat_matrix *splat, int vert_index)
{
    (void)m;
    const size_t nbr_pixels = (size_t)width * (size_t)height;
    {
        const owned<int> rgb_arr = owned_calloc<int>(nbr_pixels * 3);
        const owned<int> alpha_arr = owned_calloc<int>(nbr_pixels);
        for (int k = splat->offset_arr[vert_index]; k < splat->offset_arr[vert_index + 1]; k++) {
            const size_t p = (size_t)splat->pixel_arr[k];
            alpha_arr[p] = 255;
            rgb_arr[3 * p + 0] = I1_arr[3 * p + 0];
            rgb_arr[3 * p + 1] = I1_arr[3 * p + 1];
            rgb_arr[3 * p + 2] = I1_arr[3 * p + 2];
        }
        write_rgba_image_arr_into_tiff("duh.tiff", width, height, rgb_arr.get(), alpha_arr.get());
    }

    FILE *file = fopen("duh.in", "w");
    if (file == nullptr)
        fail("cannot create", errno);
    fprintf(file, "coordinates node\n");
    // Stepping stops at max_d1 rather than past it, so max_d1 == INT_MAX
    // cannot overflow d.
    if (min_d1 <= max_d1) {
        for (int d = min_d1, k = 1;; d++, k++) {
            int cost;
            stereo_compute_vert_data_cost(I1_arr, width, height, min_d1, max_d1, splat,
                                          disp_lower_bound, disp_upper_bound, vert_index, d,
                                          &cost);
            fprintf(file, "%d 0 %d %d\n", k, d, cost);
            if (d == max_d1)
                break;
        }
    }
    fprintf(file, "nodedepic symbolplot=yes\n");
    fprintf(file, "meshrendering volinside=yes\n");
    fprintf(file, "frame/meshplot\n");
    const bool write_failed = ferror(file) != 0;
    const int write_errno = errno;
    const bool close_failed = fclose(file) != 0;
    if (write_failed || close_failed) {
        int err = close_failed ? errno : write_errno;
        if (err == 0)
            err = EIO;
        remove("duh.in");
        fail("cannot write", err);
    }
}
