// main/main.cpp: main
//
// The tool's whole user-facing surface: read and echo the settings of
// vorex_input.txt in the working directory, load both images through the reader
// their extension selects, run the disparity pipeline for image 1, and write its
// map, normalised so that min_d1 is 0 and max_d1 is 255, through the writer the
// output name's extension selects. Command-line arguments are ignored.
//
// Everything that would let the run read an unloaded image, read past the
// smaller of two images, or build an empty or overflowing grid is refused here,
// before any heavy work and before any file is written.
#include "image/image.h"
#include "jpeg/jpeg_files.h"
#include "main/main.h"
#include "png/png_files.h"
#include "stereo/stereo.h"
#include "tiff/tiff_files.h"

#include <climits>
#include <malloc.h>
#include <cstring>

enum image_format { FORMAT_NONE, FORMAT_TIFF, FORMAT_PNG, FORMAT_JPEG };

// Format selected by the text after the last dot, compared case-sensitively;
// prints the two "not recognized" lines when none matches.
static image_format dispatch(const char *name)
{
    static const struct {
        const char *ext;
        image_format format;
    } kExtensions[] = {
        {"tiff", FORMAT_TIFF}, {"TIFF", FORMAT_TIFF}, {"tif", FORMAT_TIFF}, {"TIF", FORMAT_TIFF},
        {"png", FORMAT_PNG},   {"PNG", FORMAT_PNG},   {"jpeg", FORMAT_JPEG}, {"JPEG", FORMAT_JPEG},
        {"jpg", FORMAT_JPEG},  {"JPG", FORMAT_JPEG},
    };
    const char *dot = strrchr(name, '.');
    if (dot != nullptr)
        for (const auto &e : kExtensions)
            if (strcmp(dot + 1, e.ext) == 0)
                return e.format;
    printf("Filename extension for %s not recognized!\n", name);
    printf("Supported: tiff, TIFF, tif, TIF, png, PNG, jpeg, JPEG, jpg, JPG\n");
    return FORMAT_NONE;
}

static void read_image(const char *filename, int *pw, int *ph, int **pimage_arr)
{
    switch (dispatch(filename)) {
    case FORMAT_TIFF:
        read_tiff_into_rgb_image_arr(filename, pw, ph, pimage_arr);
        break;
    case FORMAT_PNG:
        read_png_into_rgb_image_arr(filename, pw, ph, pimage_arr);
        break;
    case FORMAT_JPEG:
        read_jpeg_into_rgb_image_arr(filename, pw, ph, pimage_arr);
        break;
    case FORMAT_NONE:
        file_error(filename, "cannot read an image with this file name extension");
    }
}

[[noreturn]] static void refuse_setting(const char *setting, int field, const char *problem)
{
    char message[256];
    snprintf(message, sizeof message, "%s (field %d): %s", setting, field, problem);
    file_error(PARAMETER_FILE, message);
}

// Limits that depend on the image size: every grid dimension must hold one
// cell at least, and the hash of the largest grid coordinate must not overflow.
static void check_grid_settings(const vorex_parameters *p, int width, int height)
{
    char problem[200];
    const int nx = (int)(width / (double)p->sample_rate_spatial + 0.5);
    const int ny = (int)(height / (double)p->sample_rate_spatial + 0.5);
    if (nx < 1 || ny < 1) {
        snprintf(problem, sizeof problem,
                 "%d leaves no grid cell across a %d x %d image (at most twice the shorter side, %d)",
                 p->sample_rate_spatial, width, height, 2 * (width < height ? width : height));
        refuse_setting("sample_rate_spatial", 5, problem);
    }
    const int nc = (int)(256.0 / p->sample_rate_range + 0.5);
    int largest = nx > ny ? nx : ny;
    largest = (largest > nc ? largest : nc) - 1;
    const long long max_size = (INT_MAX - (long long)largest) / 31 + 1;
    if (p->hash_table_size > max_size) {
        snprintf(problem, sizeof problem, "%d is too large for this grid (at most %lld)",
                 p->hash_table_size, max_size);
        refuse_setting("hash_table_size", 10, problem);
    }
}

int main(int argc, char **argv)
{
    (void)argc, (void)argv;
    // Memory freed by one stage stays with the process for the next instead
    // of going back to the system: where a fresh page costs microseconds (as
    // on virtual machines), touching new pages stage after stage was a large
    // share of a run. Peak memory grows by a few per cent at most.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    vorex_parameters p;
    read_parameter_file(PARAMETER_FILE, &p);

    int width = 0, height = 0;
    int *I1_arr = nullptr, *I2_arr = nullptr;
    read_image(p.filename1, &width, &height, &I1_arr);
    const int width1 = width, height1 = height;
    read_image(p.filename2, &width, &height, &I2_arr);
    if (width != width1 || height != height1) {
        char problem[160];
        snprintf(problem, sizeof problem, "image is %d x %d but image 1 (%s) is %d x %d", width,
                 height, p.filename1, width1, height1);
        free(I1_arr);
        free(I2_arr);
        file_error(p.filename2, problem);
    }
    check_grid_settings(&p, width, height);

    const size_t nbr_pixels = (size_t)width * (size_t)height;
    int *disp1_arr = (int *)myCalloc(nbr_pixels, sizeof(int));
    printf("Getting the disparity map for image 1 ...\n");
    stereo_compute_disparity_map(width, height, I1_arr, I2_arr, p.min_d1, p.max_d1,
                                 p.sample_rate_spatial, p.sample_rate_range, p.radius, p.epsilon,
                                 p.lambda, p.max_iterations, p.hash_table_size, disp1_arr);
    printf("Getting the disparity map for image 1 ... done.\n");

    int *disp1_normalized_arr = (int *)myCalloc(nbr_pixels, sizeof(int));
    image_normalize(disp1_arr, disp1_normalized_arr, width * height, p.min_d1, p.max_d1);
    switch (dispatch(p.filename_disp1)) {
    case FORMAT_TIFF:
        write_image_arr_into_tiff(p.filename_disp1, width, height, disp1_normalized_arr);
        break;
    case FORMAT_PNG:
        write_image_arr_into_png(p.filename_disp1, width, height, disp1_normalized_arr);
        break;
    case FORMAT_JPEG:
        write_image_arr_into_jpeg(p.filename_disp1, width, height, disp1_normalized_arr);
        break;
    case FORMAT_NONE:
        break;  // the two lines are the whole report; the run still succeeds
    }

    free(disp1_normalized_arr);
    free(I1_arr);
    free(I2_arr);
    free(disp1_arr);
    return 0;
}
