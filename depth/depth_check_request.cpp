// depth/depth_check_request.cpp: depth_check_request
//
// The depth map and the cloud are held to the map's rules: checked before
// anything is read, compared as files (not names) with the inputs and the
// run's other outputs, and tried for writing.
#include "depth/depth.h"
#include "main/failure.h"
#include "output/output_file.h"
#include "run/run_outputs.h"

#include <sys/stat.h>

#include <cstring>

// Refuses the output in three cases: when, as it exists now, it is the same file (device and
// inode) as either input image; when output_file_same finds it one file with any of the first
// nbr_others names; or when output_file_check reports an error opening it for writing.
static void check_output(const char *output, const char *what, const vorex_pair_run *run,
                         const char *others[], const char *other_names[], int nbr_others)
{
    struct stat out;
    const char *inputs[2] = {run->filename1, run->filename2};
    // Only an output that already exists can share a file with an input, so a name not yet on disk
    // skips this comparison.
    if (stat(output, &out) == 0)
        for (int i = 0; i < 2; i++) {
            struct stat in;
            if (stat(inputs[i], &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
                failure_throw(VOREX_FAILURE_FILE, 1, "%.300s: the %s would replace image %d "
                              "(%.100s); choose another name", output, what, i + 1, inputs[i]);
        }
    for (int i = 0; i < nbr_others; i++) {
        bool same = false;
        // Absent outputs (null) are passed over, and same stays false for them.
        if (others[i] != nullptr)
            output_file_same(output, others[i], &same);
        if (same)
            failure_throw(VOREX_FAILURE_FILE, 1, "%.300s: the %s would replace the %s %.100s of "
                          "the same run; choose another name", output, what, other_names[i],
                          others[i]);
    }
    // Tried last, so a clash with an input or with another output is reported first.
    const int err = output_file_check(output);
    if (err != 0)
        failure_throw(VOREX_FAILURE_REQUEST, 2, "%.300s: cannot open for writing: %s", output,
                      strerror(err));
}

void depth_check_request(const vorex_pair_run *run, const vorex_depth_request *depth)
{
    const char *depth_name = depth->filename_depth, *cloud_name = depth->filename_cloud;
    // Both files are computed from the camera, so asking for either without one is a mistake in
    // the request; the message names the depth map when both are given.
    if (depth->camera == nullptr && (depth_name != nullptr || cloud_name != nullptr))
        failure_throw(VOREX_FAILURE_REQUEST, 2, "%.300s: depth and points need a camera: give "
                      "--calib FILE, or --focal F --baseline B",
                      depth_name != nullptr ? depth_name : cloud_name);
    depth_kind kind = DEPTH_NONE;
    if (depth_name != nullptr) {
        depth_kind_of(depth_name, &kind);
        if (kind == DEPTH_NONE)
            depth_refuse_name(depth_name);
    }
    if (cloud_name != nullptr && !depth_is_cloud_name(cloud_name))
        depth_refuse_cloud_name(cloud_name);
    // Confidence is compared with the 0..255 levels of duh_conf.tiff, so a threshold outside them
    // would keep all points or none.
    if (depth->min_confidence < 0 || depth->min_confidence > 255)
        failure_throw(VOREX_FAILURE_SETTING, 1, "min_confidence: %d is outside 0..255",
                      depth->min_confidence);

    // The diagnostic images the run may write are outputs too, and their paths come from the run's
    // diagnostics directory.
    char disp_path[4200], conf_path[4200];
    run_diagnostic_path(run->diagnostics_dir, "duh_disp.tiff", disp_path, sizeof disp_path);
    run_diagnostic_path(run->diagnostics_dir, "duh_conf.tiff", conf_path, sizeof conf_path);
    // The depth map is checked against the first four of these and the cloud against all five, so
    // a cloud named as the depth map is refused, while neither is checked against itself.
    const char *others[] = {run->filename_map, run->filename_colour, disp_path, conf_path,
                            depth_name};
    const char *names[] = {"disparity map", "colour picture", "diagnostic image",
                           "diagnostic image", "depth map"};
    // The calibration was read before the run, but it is the user's file as
    // the images are: no output of the run may replace it.
    struct stat calib;
    if (depth->filename_calib != nullptr && stat(depth->filename_calib, &calib) == 0) {
        const char *outputs[] = {run->filename_map, run->filename_colour, disp_path, conf_path,
                                 depth_name, cloud_name};
        const char *what[] = {"disparity map", "colour picture", "diagnostic image",
                              "diagnostic image", "depth map", "point cloud"};
        // Each of the six outputs is compared by device and inode, so a link or another spelling
        // of the calibration's path is caught too.
        for (int i = 0; i < 6; i++) {
            struct stat out;
            if (outputs[i] != nullptr && stat(outputs[i], &out) == 0 &&
                out.st_dev == calib.st_dev && out.st_ino == calib.st_ino)
                failure_throw(VOREX_FAILURE_FILE, 1, "%.300s: the %s would replace the "
                              "calibration file %.100s; choose another name", outputs[i],
                              what[i], depth->filename_calib);
        }
    }
    if (depth_name != nullptr)
        check_output(depth_name, "depth map", run, others, names, 4);
    if (cloud_name != nullptr)
        check_output(cloud_name, "point cloud", run, others, names, 5);
}
