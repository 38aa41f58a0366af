// main/vorex_run_pair.cpp: vorex_run_pair
//
// The same refusals as the classic run, in the same order of cost: the
// request and the settings before any file is opened, outputs that would
// replace an input before any is read, the limits that depend on the size
// once both images are read, and only then the heavy work. The map is
// written last, whole or not at all, so a failed run leaves no map behind.
#include "main/pair_run.h"
#include "image/image.h"
#include "main/failure.h"
#include "main/image_format.h"
#include "main/run_outputs.h"
#include "pfm/pfm_files.h"
#include "png/png_files.h"
#include "tiff/tiff_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

// The kind of map that the map's name and the 16-bit flag select. MAP_NONE means no writable kind
// fits, and the run is refused before any file is opened.
enum map_kind { MAP_NONE, MAP_8BIT, MAP_PFM, MAP_PNG16 };

// Thrown for a mistake in the request, which the tool reports as a usage error.
[[noreturn]] static void refuse_request(const char *message)
{
    // Status 2 marks a mistake in the request, apart from status 1 for a bad setting. An empty
    // report tells the entry point to print nothing before storing the message.
    run_failure f;
    f.status = 2;
    snprintf(f.message, sizeof f.message, "%s", message);
    f.report[0] = '\0';
    throw f;
}

// The kind is chosen from the text after the last dot, and *pformat is set first in every case so
// the 8-bit case can later write in that format. With sixteen_bit, a .pfm name or a non-PNG name
// gives MAP_NONE. For example, "out.png" gives MAP_PNG16, while "out.tif" gives MAP_NONE with the
// flag and MAP_8BIT without it.
static map_kind kind_of(const char *name, bool sixteen_bit, image_format *pformat)
{
    const char *dot = strrchr(name, '.');
    image_format_of(name, pformat);
    if (dot != nullptr && (strcmp(dot + 1, "pfm") == 0 || strcmp(dot + 1, "PFM") == 0))
        return sixteen_bit ? MAP_NONE : MAP_PFM;
    if (sixteen_bit)
        return *pformat == FORMAT_PNG ? MAP_PNG16 : MAP_NONE;
    return *pformat == FORMAT_NONE ? MAP_NONE : MAP_8BIT;
}

// field indexes both SETTING_OPTIONS and SETTING_NAMES, so the message reads "option (name):
// problem". Status 1 tells a bad setting apart from a request mistake.
[[noreturn]] static void refuse_setting(int field, const char *problem)
{
    char message[FAILURE_MESSAGE_SIZE];
    snprintf(message, sizeof message, "%s (%s): %s", SETTING_OPTIONS[field], SETTING_NAMES[field],
             problem);
    run_failure f;
    f.status = 1;
    memcpy(f.message, message, sizeof f.message);
    f.report[0] = '\0';
    throw f;
}

// A name with no known extension is refused before reading, so read_image_into_rgb_image_arr only
// ever gets a known format. Its buffer lands in *pimage_arr, which the entry point frees.
static void read_image(const char *filename, int *pw, int *ph, int **pimage_arr)
{
    image_format format;
    image_format_of(filename, &format);
    if (format == FORMAT_NONE)
        file_error(filename, "cannot read an image with this file name extension (tiff, TIFF, "
                             "tif, TIF, png, PNG, jpeg, JPEG, jpg, JPG)");
    read_image_into_rgb_image_arr(filename, format, pw, ph, pimage_arr);
}

// What the run holds, freed by the entry point however the run ends.
struct pair_buffers {
    // Each pointer starts null because the entry point zero-initialises the struct, so freeing a
    // buffer the run never reached does nothing.
    int *I1_arr;
    int *I2_arr;
    int *out_arr;
    vorex_result result;
};

// Refusals through refuse_request and refuse_setting throw run_failure and unwind to the entry
// point. Failures from vorex_suggest_range and vorex_compute instead come back in *failure, and
// run returns early. The buffers in *b are left for the caller either way.
static void run(const pair_run *r, const vorex_sink *sink, pair_buffers *b,
                vorex_failure *failure)
{
    image_format format;
    const map_kind kind = kind_of(r->filename_map, r->sixteen_bit, &format);
    if (kind == MAP_NONE) {
        char message[FAILURE_MESSAGE_SIZE];
        snprintf(message, sizeof message,
                 r->sixteen_bit ? "%s: --16bit writes a PNG: the map's name must end in .png"
                                : "%s: the map's name must end in .pfm (floats), .png, .tif, "
                                  ".tiff, .jpg or .jpeg",
                 r->filename_map);
        refuse_request(message);
    }

    // s is a copy, so the request's settings stay as given while the range and the hash size are
    // filled in here.
    vorex_settings s = r->settings;
    if (r->suggest_range)
        s.min_d1 = 0, s.max_d1 = 1;   // stand-ins until the pair is read
    // A size of 1 lets settings_check pass on this field until default_hash_table_size sets it
    // from the image size once the pair is read.
    if (r->default_hash)
        s.hash_table_size = 1;
    int field = -1;
    char problem[300];
    // field stays -1 when every setting passes. Otherwise it names the first bad one, and problem
    // says why.
    settings_check(&s, &field, problem, sizeof problem);
    if (field >= 0)
        refuse_setting(field, problem);
    if (s.data_term == VOREX_DATA_BOUNDS)  // the cost term has no patches
        settings_report_radius(sink, s.radius);

    const char *dir = r->diagnostics_dir;
    struct stat st;
    if (dir[0] != '\0' && stat(dir, &st) != 0)
        file_error(dir, "cannot write the diagnostic images here: no such directory");
    if (dir[0] != '\0' && !S_ISDIR(st.st_mode))
        file_error(dir, "cannot write the diagnostic images here: not a directory");
    // The map and diagnostics outputs are compared with both inputs before either image is read,
    // so no output replaces an input.
    run_check_outputs(r->filename1, r->filename2, r->filename_map, dir);

    int width = 0, height = 0;
    read_image(r->filename1, &width, &height, &b->I1_arr);
    // width and height are reused for image 2, so image 1's size is saved here for the comparison.
    const int width1 = width, height1 = height;
    read_image(r->filename2, &width, &height, &b->I2_arr);
    if (width != width1 || height != height1) {
        char message[FAILURE_MESSAGE_SIZE - 100];
        snprintf(message, sizeof message, "image is %d x %d but image 1 (%s) is %d x %d", width,
                 height, r->filename1, width1, height1);
        file_error(r->filename2, message);
    }

    if (r->suggest_range) {
        // On success the suggested range overwrites min_d1 and max_d1 in s, so every later check
        // and the computation use it.
        vorex_suggest_range(width, height, b->I1_arr, b->I2_arr, &s.min_d1, &s.max_d1, failure);
        if (failure->status != 0)
            return;
        report_line(sink, "Suggested disparity range: %d..%d (give --min-d and --max-d to set "
                          "it)\n", s.min_d1, s.max_d1);
    }
    if (r->default_hash)
        default_hash_table_size(width, height, &s.hash_table_size);
    // These checks need the pair's size, so they can only run once both images are read.
    settings_check_for_image(&s, width, height, &field, problem, sizeof problem);
    if (field >= 0)
        refuse_setting(field, problem);
    // The 16-bit map's message allows disparities 0 to 255 only. A range like -10..40 is refused
    // here, before the heavy work.
    if (kind == MAP_PNG16 && (s.min_d1 < 0 || s.max_d1 > 255)) {
        char message[FAILURE_MESSAGE_SIZE - 100];
        snprintf(message, sizeof message,
                 "a 16-bit map holds disparities 0 to 255 only, and the range is %d..%d; write "
                 "a .pfm map instead", s.min_d1, s.max_d1);
        file_error(r->filename_map, message);
    }
    if (s.data_term == VOREX_DATA_COST)  // radius, lambda, iterations and epsilon play no part
        report_line(sink, "Settings: min_d1 = %d, max_d1 = %d, sample_rate_spatial = %d, "
                          "sample_rate_range = %d, hash_table_size = %d, data_term = cost\n",
                    s.min_d1, s.max_d1, s.sample_rate_spatial, s.sample_rate_range,
                    s.hash_table_size);
    else
        report_line(sink, "Settings: min_d1 = %d, max_d1 = %d, sample_rate_spatial = %d, "
                          "sample_rate_range = %d, radius = %d, lambda = %g, max_iterations = %d, "
                          "hash_table_size = %d, epsilon = %d\n",
                    s.min_d1, s.max_d1, s.sample_rate_spatial, s.sample_rate_range, s.radius,
                    s.lambda, s.max_iterations, s.hash_table_size, s.epsilon);

    run_file_sink files;
    // Diagnostic images from vorex_compute go through files.sink, which is built from the caller's
    // sink and the diagnostics directory.
    run_file_sink_make(sink, dir, &files);
    report_line(sink, "Getting the disparity map for image 1 ...\n");
    vorex_compute(&s, width, height, b->I1_arr, b->I2_arr, &files.sink, &b->result, failure);
    if (failure->status != 0)
        return;
    report_line(sink, "Getting the disparity map for image 1 ... done.\n");

    // The pixel count is computed in size_t so a large image does not overflow int.
    const size_t n = (size_t)width * height;
    switch (kind) {
    case MAP_PFM:
        write_pfm_file(r->filename_map, width, height, b->result.disp_float_arr, 1);
        break;
    case MAP_PNG16:
        b->out_arr = (int *)myMalloc(n * sizeof(int));
        for (size_t p = 0; p < n; p++) {
            // 0 would mean "no disparity", which every pixel has.
            long v = lround((double)b->result.disp_float_arr[p] * MAP16_SCALE);
            b->out_arr[p] = v < 1 ? 1 : (int)v;
        }
        write_image_arr_into_png16(r->filename_map, width, height, b->out_arr);
        break;
    case MAP_8BIT:
        b->out_arr = (int *)myMalloc(n * sizeof(int));
        // image_normalize stretches min_d1..max_d1 over the written values, so the same disparity
        // gives a different grey under a different range.
        image_normalize(b->result.disp_arr, b->out_arr, width * height, s.min_d1, s.max_d1);
        write_image_arr_into_format(r->filename_map, format, width, height, b->out_arr);
        break;
    case MAP_NONE:
        break;
    }
    // This line is reached only after a map was written, because MAP_NONE was refused before any
    // file was opened.
    report_line(sink, "Disparity map written to %s\n", r->filename_map);
}

// *failure is cleared before the run. A thrown run_failure has its report, when non-empty, printed
// to the sink first, then its status and message copied into *failure. All buffers are freed on
// every path, including success, a returned failure and a thrown one.
void vorex_run_pair(const pair_run *run_request, const vorex_sink *sink, vorex_failure *failure)
{
    failure->status = 0;
    failure->message[0] = '\0';
    // The buffers are zeroed so that every pointer the run never allocated is null when freed.
    pair_buffers buffers = {};
    try {
        run(run_request, sink, &buffers, failure);
    } catch (const run_failure &f) {
        if (f.report[0] != '\0')
            report_line(sink, "%s", f.report);
        failure->status = f.status;
        memcpy(failure->message, f.message, sizeof failure->message);
    }
    free(buffers.I1_arr);
    free(buffers.I2_arr);
    free(buffers.out_arr);
    vorex_free_result(&buffers.result);
}
