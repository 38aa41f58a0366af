// main/vorex_run.cpp: vorex_run
//
// Everything that would let the run read an unloaded image, read past the
// smaller of two images, build an empty or overflowing grid, or replace one
// of its own images is refused here, before any heavy work and before any
// file is written.
#include "image/image.h"
#include "jpeg/jpeg_files.h"
#include "main/main.h"
#include "main/settings.h"
#include "png/png_files.h"
#include "stereo/stereo.h"
#include "tiff/tiff_files.h"

#include <sys/stat.h>

#include <cstring>

enum image_format { FORMAT_NONE, FORMAT_TIFF, FORMAT_PNG, FORMAT_JPEG };

// Format selected by the text after the last dot, compared case-sensitively.
static image_format format_of(const char *name)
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
    return FORMAT_NONE;
}

// As format_of, reporting the two "not recognized" lines when none matches.
static image_format dispatch(const char *name, const vorex_sink *sink)
{
    const image_format format = format_of(name);
    if (format == FORMAT_NONE) {
        report_line(sink, "Filename extension for %s not recognized!\n", name);
        report_line(sink, "Supported: tiff, TIFF, tif, TIF, png, PNG, jpeg, JPEG, jpg, JPG\n");
    }
    return format;
}

static void read_image(const char *filename, int *pw, int *ph, int **pimage_arr,
                       const vorex_sink *sink)
{
    switch (dispatch(filename, sink)) {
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

// Refuses an output that is one of the images: the same file, whatever the
// name (a ./ prefix, a symbolic or a hard link), so its identity is compared.
static void check_not_an_input(const char *output, const char *what, const vorex_parameters *p)
{
    struct stat out;
    if (stat(output, &out) != 0)
        return;  // not there yet, so not an input either
    const char *inputs[2] = {p->filename1, p->filename2};
    for (int i = 0; i < 2; i++) {
        struct stat in;
        if (stat(inputs[i], &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            char problem[300];
            snprintf(problem, sizeof problem,
                     "the %s would replace image %d (%s); choose another name", what, i + 1,
                     inputs[i]);
            file_error(output, problem);
        }
    }
}

// Where a diagnostic image goes.
static void diagnostic_path(const char *dir, const char *name, char *path, size_t size)
{
    if (dir[0] == '\0')
        snprintf(path, size, "%s", name);
    else
        snprintf(path, size, "%s/%s", dir, name);
}

// The caller's sink, with the diagnostic maps written as TIFF files.
struct file_sink {
    const vorex_sink *caller;
    const char *dir;
};

static void forward_report(void *context, const char *line)
{
    report_line(((file_sink *)context)->caller, "%s", line);
}

static void forward_warning(void *context, const char *line)
{
    report_warning(((file_sink *)context)->caller, "%s", line);
}

static void write_diagnostic(void *context, const char *name, int width, int height,
                             const int *image_arr)
{
    char path[4200];
    diagnostic_path(((file_sink *)context)->dir, name, path, sizeof path);
    write_image_arr_into_tiff(path, width, height, image_arr);
}

[[noreturn]] static void refuse_setting(const char *settings_name, int field, const char *problem)
{
    char message[FAILURE_MESSAGE_SIZE - 100];
    snprintf(message, sizeof message, "%s (field %d): %s", SETTING_NAMES[field], field + 1,
             problem);
    file_error(settings_name, message);
}

// The run itself; failures are thrown. Frees what it holds on the way out.
static void run(const vorex_parameters *p, const char *settings_name, const char *diagnostics_dir,
                const vorex_sink *sink, int **arrays)
{
    const vorex_settings *s = &p->settings;
    check_not_an_input(p->filename_disp1, "disparity map", p);
    if (diagnostics_dir != nullptr) {
        char path[4200];
        diagnostic_path(diagnostics_dir, "duh_disp.tiff", path, sizeof path);
        check_not_an_input(path, "diagnostic image", p);
        diagnostic_path(diagnostics_dir, "duh_conf.tiff", path, sizeof path);
        check_not_an_input(path, "diagnostic image", p);
    }
    if (format_of(p->filename_disp1) == FORMAT_NONE)
        report_warning(sink,
                       "%s: the map's name has no recognised extension (tiff, tif, png, jpeg, jpg):"
                       " no map will be written\n", p->filename_disp1);

    int width = 0, height = 0;
    int *&I1_arr = arrays[0], *&I2_arr = arrays[1];
    read_image(p->filename1, &width, &height, &I1_arr, sink);
    const int width1 = width, height1 = height;
    read_image(p->filename2, &width, &height, &I2_arr, sink);
    if (width != width1 || height != height1) {
        char problem[160];
        snprintf(problem, sizeof problem, "image is %d x %d but image 1 (%s) is %d x %d", width,
                 height, p->filename1, width1, height1);
        file_error(p->filename2, problem);
    }
    int field = -1;
    char problem[300];
    settings_check_for_image(s, width, height, &field, problem, sizeof problem);
    if (field >= 0)
        refuse_setting(settings_name, field, problem);

    file_sink files = {sink, diagnostics_dir};
    const vorex_sink with_files = {&files, forward_report, write_diagnostic, forward_warning};
    const vorex_sink *stage_sink = diagnostics_dir != nullptr ? &with_files : sink;

    const size_t nbr_pixels = (size_t)width * (size_t)height;
    int *&disp1_arr = arrays[2];
    disp1_arr = (int *)myCalloc(nbr_pixels, sizeof(int));
    report_line(sink, "Getting the disparity map for image 1 ...\n");
    stereo_compute_disparity_map(width, height, I1_arr, I2_arr, s->min_d1, s->max_d1,
                                 s->sample_rate_spatial, s->sample_rate_range, s->radius,
                                 s->epsilon, s->lambda, s->max_iterations, s->hash_table_size,
                                 disp1_arr, nullptr, stage_sink);
    report_line(sink, "Getting the disparity map for image 1 ... done.\n");

    int *&disp1_normalized_arr = arrays[3];
    disp1_normalized_arr = (int *)myCalloc(nbr_pixels, sizeof(int));
    image_normalize(disp1_arr, disp1_normalized_arr, width * height, s->min_d1, s->max_d1);
    switch (dispatch(p->filename_disp1, sink)) {
    case FORMAT_TIFF:
        write_image_arr_into_tiff(p->filename_disp1, width, height, disp1_normalized_arr);
        break;
    case FORMAT_PNG:
        write_image_arr_into_png(p->filename_disp1, width, height, disp1_normalized_arr);
        break;
    case FORMAT_JPEG:
        write_image_arr_into_jpeg(p->filename_disp1, width, height, disp1_normalized_arr);
        break;
    case FORMAT_NONE:
        break;  // the lines and the warning are the whole report; the run still succeeds
    }
}

void vorex_run(const vorex_parameters *params, const char *settings_name,
               const char *diagnostics_dir, const vorex_sink *sink, vorex_failure *failure)
{
    failure->status = 0;
    failure->message[0] = '\0';
    int *arrays[4] = {};  // image 1, image 2, the map, the normalised map
    try {
        run(params, settings_name, diagnostics_dir, sink, arrays);
    } catch (const run_failure &f) {
        if (f.report[0] != '\0')
            report_line(sink, "%s", f.report);
        failure->status = f.status;
        memcpy(failure->message, f.message, sizeof failure->message);
    }
    for (int *a : arrays)
        free(a);
}
