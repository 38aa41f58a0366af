// run/vorex_run_pair.cpp: vorex_run_pair
//
// The same refusals as the classic run, in the same order of cost: the
// request and the settings before any file is opened, outputs that would
// replace an input or one another, or that could not be created, before any
// is read, the limits that depend on the size
// once both images are read, and only then the heavy work. The outputs
// appear together or not at all: the diagnostic images are kept in memory
// until the run has its map, then written with the colour picture and held
// back unseen while the map is written, and put in place only once it is. So
// a run that fails - a full disk, Ctrl-C - leaves nothing it wrote behind,
// and never a map beside diagnostics of another run.
#include "run/settings.h"
#include "run/run.h"
#include "image/image.h"
#include "main/failure.h"
#include "run/image_format.h"
#include "output/output_file.h"
#include "run/run_outputs.h"
#include "pfm/pfm_files.h"
#include "png/png_files.h"
#include "tiff/tiff_files.h"
#include "depth/depth.h"

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <cerrno>
#include <cmath>
#include <cstring>

// Thrown for a mistake in the request, which the tool reports as a usage error.
[[noreturn]] static void refuse_request(const char *message)
{
    failure_throw(VOREX_FAILURE_REQUEST, 2, "%s", message);
}

// An output that could not be created would fail the run at its end, after
// all the work: a map name is a mistake in the request, a diagnostic image
// one in its directory.
static void check_writable(const char *filename, bool is_map)
{
    const int err = output_file_check(filename);
    if (err == 0)
        return;
    char problem[160];
    snprintf(problem, sizeof problem, "cannot open for writing: %s", strerror(err));
    if (!is_map)
        file_error(filename, problem);
    char message[FAILURE_MESSAGE_SIZE];
    snprintf(message, sizeof message, "%.300s: %s", filename, problem);
    refuse_request(message);
}

// What the run holds, freed by the entry point however the run ends.
struct pair_buffers {
    int *I1_arr;
    int *I2_arr;
    int *picture;
    vorex_result result;
    run_file_sink files;   // the diagnostic maps it keeps
    output_held held;      // outputs written, not yet in place
    depth_confidence_sink kept;   // the confidence, for a cloud
};

static void run(const vorex_pair_run *r, const vorex_depth_request *depth, const vorex_sink *sink,
                pair_buffers *b, vorex_failure *failure)
{
    image_format format;
    map_kind kind;
    map_kind_of(r->filename_map, r->sixteen_bit, &kind, &format);
    if (kind == MAP_NONE) {
        char names[120], message[FAILURE_MESSAGE_SIZE];
        map_names_list(names, sizeof names);
        if (r->sixteen_bit)
            snprintf(message, sizeof message,
                     "%.300s: --16bit writes a PNG: the map's name must end in .png",
                     r->filename_map);
        else
            snprintf(message, sizeof message, "%.300s: the map's name must end in %s",
                     r->filename_map, names);
        refuse_request(message);
    }

    vorex_settings s = r->settings;
    if (r->suggest_range)
        s.min_d1 = 0, s.max_d1 = 1;   // stand-ins until the pair is read
    if (r->default_hash)
        s.hash_table_size = 1;
    int field = -1;
    char problem[300];
    settings_check(&s, &field, problem, sizeof problem);
    if (field >= 0)
        settings_refuse(nullptr, field, problem);
    int threads = 1;
    run_threads(r->threads, &threads);

    const char *dir = r->diagnostics_dir;
    struct stat st;
    if (dir[0] != '\0' && stat(dir, &st) != 0)
        file_error(dir, "cannot write the diagnostic images here: no such directory");
    if (dir[0] != '\0' && !S_ISDIR(st.st_mode))
        file_error(dir, "cannot write the diagnostic images here: not a directory");
    if (r->filename_colour != nullptr) {
        image_format picture_format;
        image_format_of(r->filename_colour, &picture_format);
        if (picture_format != FORMAT_PNG) {
            char message[FAILURE_MESSAGE_SIZE];
            snprintf(message, sizeof message, "%.300s: the colour picture is a PNG: its name must "
                     "end in .png", r->filename_colour);
            refuse_request(message);
        }
    }
    run_check_outputs(r->filename1, r->filename2, r->filename_map, dir, r->filename_colour);
    check_writable(r->filename_map, true);
    if (r->filename_colour != nullptr)
        check_writable(r->filename_colour, true);
    char path[4200];
    for (const char *name : {"duh_disp.tiff", "duh_conf.tiff"}) {
        run_diagnostic_path(dir, name, path, sizeof path);
        check_writable(path, false);
    }
    if (depth != nullptr)
        depth_check_request(r, depth);

    int width = 0, height = 0;
    run_read_pair(r->filename1, r->filename2, false, sink, &width, &height, &b->I1_arr,
                  &b->I2_arr);

    vorex_camera camera;
    const bool has_camera = depth != nullptr && depth->camera != nullptr;
    if (has_camera)
        depth_camera_for_pair(depth->camera, depth->camera_name ? depth->camera_name : "camera",
                              width, height, &camera);
    bool camera_range = false;
    if (has_camera && r->suggest_range)
        vorex_camera_range(&camera, &s.min_d1, &s.max_d1, &camera_range);
    if (camera_range) {
        report_line(sink, "Disparity range from the camera: %d..%d (give --min-d and --max-d "
                          "to set it)\n", s.min_d1, s.max_d1);
        if (kind == MAP_8BIT)
            report_warning(sink, "%s: the 8-bit map spans the camera's range %d..%d (grey level "
                                 "0 is %d, 255 is %d)\n", r->filename_map, s.min_d1, s.max_d1,
                           s.min_d1, s.max_d1);
    } else if (r->suggest_range) {
        vorex_suggest_range(width, height, b->I1_arr, b->I2_arr, &s.min_d1, &s.max_d1, failure);
        if (failure->status != 0)
            return;
        report_line(sink, "Suggested disparity range: %d..%d (give --min-d and --max-d to set "
                          "it)\n", s.min_d1, s.max_d1);
        // Without it an 8-bit map cannot be read back as disparities, so it
        // goes where warnings go, which --quiet leaves on.
        if (kind == MAP_8BIT)
            report_warning(sink, "%s: the 8-bit map spans the suggested range %d..%d (grey level "
                                 "0 is %d, 255 is %d)\n", r->filename_map, s.min_d1, s.max_d1,
                           s.min_d1, s.max_d1);
    }
    if (r->default_hash)
        vorex_default_hash_table_size(width, height, &s.hash_table_size);
    settings_check_for_image(&s, width, height, &field, problem, sizeof problem);
    if (field >= 0)
        settings_refuse(nullptr, field, problem);
    // A reversed range has its lower end in max_d1.
    const int lowest = std::min(s.min_d1, s.max_d1), highest = std::max(s.min_d1, s.max_d1);
    if (kind == MAP_PNG16 && (lowest < 0 || highest > 255)) {
        char message[FAILURE_MESSAGE_SIZE - 100];
        snprintf(message, sizeof message,
                 "a 16-bit map holds disparities 0 to 255 only, and the range is %d..%d; give "
                 "--min-d and --max-d within 0..255, or write a .pfm map instead", s.min_d1,
                 s.max_d1);
        file_error(r->filename_map, message);
    }
    char listed[400];
    settings_list(&s, SETTINGS_LINE, listed, sizeof listed);
    report_line(sink, "Settings: %s\n", listed);

    run_file_sink_make(sink, dir, true, &b->files);
    report_line(sink, "Getting the disparity map for image 1 ...\n");
    const vorex_sink *compute_sink = &b->files.sink;
    if (has_camera && depth->filename_cloud != nullptr) {
        depth_confidence_sink_make(&b->files.sink, &b->kept);
        compute_sink = &b->kept.sink;
    }
    run_compute(&s, threads, nullptr, width, height, b->I1_arr, b->I2_arr, compute_sink, &b->result);
    report_line(sink, "Getting the disparity map for image 1 ... done.\n");

    for (int map = 0; map < RUN_DIAGNOSTIC_MAPS; map++) {
        if (b->files.kept[map] == nullptr)
            continue;
        run_diagnostic_path(dir, RUN_DIAGNOSTIC_NAMES[map], path, sizeof path);
        write_tiff(path, b->files.kept[map], b->files.width, b->files.height, 1, nullptr,
                   &b->held);
    }
    if (r->filename_colour != nullptr) {
        const int w = width, h = height;
        int out_width = 0, out_height = 0;
        image_colour_map(w, h, b->result.disp_float_arr, std::min(s.min_d1, s.max_d1),
                         std::max(s.min_d1, s.max_d1), &out_width, &out_height, &b->picture);
        write_rgb_image_arr_into_png(r->filename_colour, out_width, out_height, b->picture,
                                     &b->held);
    }
    run_write_map(r->filename_map, kind, format, &s, true, width, height, b->result.disp_arr,
                  b->result.disp_float_arr);
    output_held_commit(&b->held);
    report_line(sink, "Disparity map written to %s\n", r->filename_map);
    if (r->filename_colour != nullptr)
        report_line(sink, "Colour picture written to %s\n", r->filename_colour);
    if (has_camera && depth->filename_depth != nullptr) {
        depth_kind depth_kind;
        depth_kind_of(depth->filename_depth, &depth_kind);
        depth_write(depth->filename_depth, depth_kind, &camera, width, height,
                    b->result.disp_float_arr);
        report_line(sink, "Depth map written to %s\n", depth->filename_depth);
    }
    if (has_camera && depth->filename_cloud != nullptr) {
        if (b->kept.confidence == nullptr)
            error_handler("vorex_run_pair: no confidence");
        depth_write_cloud(depth->filename_cloud, &camera, width, height,
                          b->result.disp_float_arr, b->I1_arr, b->kept.confidence,
                          depth->min_confidence);
        report_line(sink, "Point cloud written to %s\n", depth->filename_cloud);
    }
}

void run_pair_with_depth(const char *function, const vorex_pair_run *run_request,
                         const vorex_depth_request *depth, const vorex_sink *sink,
                         vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    pair_buffers buffers = {};
    failure_catch(sink, failure, [&] {
        null_check(function, {{run_request, "run"}});
        // The diagnostic images go somewhere: "" is the working directory.
        null_check(function, {{run_request->filename1, "run->filename1"},
                              {run_request->filename2, "run->filename2"},
                              {run_request->filename_map, "run->filename_map"},
                              {run_request->diagnostics_dir, "run->diagnostics_dir"}});
        run(run_request, depth, sink, &buffers, failure);
    });
    output_held_discard(&buffers.held);   // none left once the run has put them in place
    free(buffers.I1_arr);
    free(buffers.I2_arr);
    free(buffers.picture);
    for (unsigned char *map : buffers.files.kept)
        free(map);
    free(buffers.kept.confidence);
    vorex_free_result(&buffers.result);
}

void vorex_run_pair(const vorex_pair_run *run_request, const vorex_sink *sink, vorex_failure *failure)
{
    run_pair_with_depth("vorex_run_pair", run_request, nullptr, sink, failure);
}
