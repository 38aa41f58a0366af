// depth/depth.h: from disparities to depth and points, with a rectified
// pair's camera (vorex_camera in vorex.h), and the files they are written to.
//
// These throw a run_failure (main/failure.h); the entry points in run/
// catch. A camera "for the pair" is one depth_camera_for_pair has checked
// and taken to the map's size: the rest take such a camera.
#ifndef VOREX_DEPTH_DEPTH_H
#define VOREX_DEPTH_DEPTH_H

#include "run/vorex_internal.h"

#include <cstddef>

// vorex_read_calib's reading, refusals as a file's (status 1).
void depth_read_calib(const char *path, vorex_camera *camera);

// vorex_camera_for_pair's checks and scaling; `what` names the camera in
// messages (the calibration file, or "camera").
void depth_camera_for_pair(const vorex_camera *camera, const char *what, int width, int height,
                           vorex_camera *out);

// Z = baseline * focal / (d + doffs) for each of width*height disparities,
// `unknown` where d is not finite or d + doffs <= 0.
void depth_of(const vorex_camera *camera, int width, int height, const float *disp_arr,
              float unknown, float *depth_arr);

// What a depth map's name asks for (DEPTH_FORMATS, run/vorex_internal.h).
void depth_kind_of(const char *name, depth_kind *pkind);
// Whether a name is a PLY cloud's (DATA_PLY).
bool depth_is_cloud_name(const char *name);

// A depth map's or a cloud's name that no writer takes, refused as a mistake
// in the request (status 2) with the names it could have.
[[noreturn]] void depth_refuse_name(const char *name);
[[noreturn]] void depth_refuse_cloud_name(const char *name);

// The depth map of a camera for the pair as `kind` asks: PFM with infinity,
// .npy with NaN where it is unknown. Whole or not at all.
void depth_write(const char *filename, depth_kind kind, const vorex_camera *camera, int width,
                 int height, const float *disp_arr);

// width*height float32 values as a two-dimensional numpy .npy file
// (version 1.0, little-endian, row order), whole or not at all.
void write_npy_file(const char *filename, int width, int height, const float *arr);

// vorex_write_cloud's file, for a camera for the pair.
void depth_write_cloud(const char *filename, const vorex_camera *camera, int width, int height,
                       const float *disp_arr, const int *rgb_arr, const int *confidence_arr,
                       int min_confidence);

// The request's refusals that need no file read: a depth or cloud name no
// writer takes, or a min_confidence outside 0..255 (status 2), an output
// that would replace an input, the map or another output, or that cannot be
// created (as the map's).
void depth_check_request(const vorex_pair_run *run, const vorex_depth_request *depth);

// A sink that keeps the confidence ("duh_conf.tiff") as it passes it, with
// everything else, on to `next`. `confidence` is allocated when the map is
// handed over; its owner frees it.
struct depth_confidence_sink {
    vorex_sink sink;
    const vorex_sink *next;
    int *confidence;
};
void depth_confidence_sink_make(const vorex_sink *next, depth_confidence_sink *keep);

#endif
