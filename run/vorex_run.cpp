// run/vorex_run.cpp: vorex_run
//
// Everything that would let the run read an unloaded image, read past the
// smaller of two images, build an empty or overflowing grid, or replace one
// of its own images is refused here, before any heavy work and before any
// file is written.
#include "image/image.h"
#include "run/image_format.h"
#include "run/parameter_file.h"
#include "run/run_outputs.h"
#include "run/settings.h"
#include "stereo/stereo.h"
#include "main/failure.h"
#include "report/report.h"

#include <cstring>

// The format of `name`, reporting the two "not recognized" lines when there is none.
static image_format dispatch(const char *name, const vorex_sink *sink)
{
    image_format format;
    image_format_of(name, &format);
    if (format == FORMAT_NONE) {
        report_line(sink, "Filename extension for %s not recognized!\n", name);
        report_line(sink, "Supported: tiff, TIFF, tif, TIF, png, PNG, jpeg, JPEG, jpg, JPG\n");
    }
    return format;
}

static void read_image(const char *filename, int *pw, int *ph, int **pimage_arr,
                       const vorex_sink *sink)
{
    const image_format format = dispatch(filename, sink);
    if (format == FORMAT_NONE)
        file_error(filename, "cannot read an image with this file name extension");
    read_image_into_rgb_image_arr(filename, format, pw, ph, pimage_arr);
}

[[noreturn]] static void refuse_setting(const char *settings_name, int field, const char *problem)
{
    char message[FAILURE_MESSAGE_SIZE - 100];
    snprintf(message, sizeof message, "%s (field %d): %s", SETTINGS[field].name, field + 1,
             problem);
    file_error(settings_name, message);
}

// The run itself; failures are thrown. Frees what it holds on the way out.
static void run(const vorex_parameters *p, const char *settings_name, const char *diagnostics_dir,
                bool describe, const vorex_sink *sink, int **arrays, float **pdisp_float_arr)
{
    const vorex_settings *s = &p->settings;
    run_check_outputs(p->filename1, p->filename2, p->filename_disp1, diagnostics_dir);
    image_format map_format;
    map_kind kind;
    map_kind_of(p->filename_disp1, false, &kind, &map_format);
    if (kind == MAP_NONE)
        report_warning(sink,
                       "%s: the map's name has no recognised extension (pfm, tiff, tif, png, jpeg,"
                       " jpg): no map will be written\n", p->filename_disp1);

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

    run_file_sink files;
    run_file_sink_make(sink, diagnostics_dir, &files);
    const vorex_sink *stage_sink = diagnostics_dir != nullptr ? &files.sink : sink;

    const size_t nbr_pixels = (size_t)width * (size_t)height;
    int *&disp1_arr = arrays[2];
    disp1_arr = (int *)myCalloc(nbr_pixels, sizeof(int));
    // A float map keeps the disparities before rounding as well.
    stereo_map_output output = {nullptr, 0, 0};
    if (kind == MAP_PFM)
        output.disp_float_arr = *pdisp_float_arr = (float *)myCalloc(nbr_pixels, sizeof(float));
    report_line(sink, "Getting the disparity map for image 1 ...\n");
    stereo_compute_disparity_map(width, height, I1_arr, I2_arr, s->min_d1, s->max_d1,
                                 s->sample_rate_spatial, s->sample_rate_range, s->radius,
                                 s->epsilon, s->lambda, s->max_iterations, s->hash_table_size,
                                 disp1_arr, &output, stage_sink);
    report_line(sink, "Getting the disparity map for image 1 ... done.\n");

    // With no format, the lines and the warning are the whole report; the run still succeeds.
    if (kind == MAP_PFM || dispatch(p->filename_disp1, sink) != FORMAT_NONE)
        run_write_map(p->filename_disp1, kind, map_format, s, describe, width, height, disp1_arr,
                      output.disp_float_arr);
}

void vorex_run(const vorex_parameters *params, const char *settings_name,
               const char *diagnostics_dir, const vorex_sink *sink, vorex_failure *failure,
               bool describe)
{
    failure->status = 0;
    failure->message[0] = '\0';
    int *arrays[3] = {};  // image 1, image 2, the map
    float *disp_float_arr = nullptr;
    try {
        run(params, settings_name, diagnostics_dir, describe, sink, arrays, &disp_float_arr);
    } catch (const run_failure &f) {
        if (f.report[0] != '\0')
            report_line(sink, "%s", f.report);
        failure->status = f.status;
        memcpy(failure->message, f.message, sizeof failure->message);
    }
    for (int *a : arrays)
        free(a);
    free(disp_float_arr);
}
