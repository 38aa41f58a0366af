// eval/eval.h: scoring a disparity map against a ground truth.
//
// Maps and truths are width*height floats, row-major with pixel (x, y) at
// y*width + x, top row first. A truth pixel that is not finite (infinity) is
// unknown and never scored; a map pixel that is not finite is invalid and
// counts as wrong at every threshold. Disparities follow the tool's
// convention: pixel x of image 1 matches column x - d of image 2.
//
// Readers end the run through file_error (one line on stderr naming the file,
// exit status 1) and allocate with myMalloc; callers free what they receive.
#ifndef VOREX_EVAL_EVAL_H
#define VOREX_EVAL_EVAL_H

#include "pfm/pfm_files.h"  // read_pfm_file, write_pfm_file

#include <cstddef>

constexpr int EVAL_THRESHOLDS = 4;
constexpr double EVAL_THRESHOLD[EVAL_THRESHOLDS] = {0.5, 1.0, 2.0, 4.0};
constexpr int EVAL_GREY_LEVELS = 256;

// Percentages are of the counted pixels unless said otherwise; a figure over
// no pixel is 0.
struct eval_scores {
    long long count;                 // pixels with known truth
    long long invalid;               // of those, map pixels that are not finite
    double bad[EVAL_THRESHOLDS];     // % whose |error| exceeds EVAL_THRESHOLD or that are invalid
    double mean_abs_error;           // over the counted pixels with a finite map value
    double rms_error;                // likewise
    double invalid_share;            // % invalid
    double valid_bad[EVAL_THRESHOLDS];   // % finite and wrong by more: bad = valid_bad + invalid_share
    double d1_all;                   // % KITTI outliers (|error| > 3 and > 5 % of |truth|) or invalid
    double d1_est;                   // % of the finite ones that are KITTI outliers
};

// Whether `filename` names a PFM file (DATA_PFM: pfm or PFM) rather than an
// 8-bit image.
void eval_is_pfm(const char *filename, bool *pis_pfm);

// An 8-bit image whose three channels are equal (PNG, TIFF or JPEG, chosen by
// the extension as the tool chooses, run/image_format.h), as grey levels 0..255.
void eval_read_grey_image(const char *filename, int *pwidth, int *pheight, int **pgrey_arr);

// A numpy .npy file of a two-dimensional float32 or float64 array in row
// order, as float32.
void eval_read_npy(const char *filename, int *pwidth, int *pheight, float **pdisp_arr);

// The bit depth a PNG file declares (0 when the file is too short to say);
// a file that is no PNG is refused.
void eval_png_bit_depth(const char *filename, int *pbit_depth);

// Disparity each grey level of the tool's map stands for, given the min_d1
// and max_d1 of the run (min_d1 < max_d1): table[g] for g = 0..255.
void eval_grey_to_disparity(int min_d1, int max_d1, double *table);

// A map to score: a PFM or .npy file (floats), a 16-bit grey PNG (disparity
// x 256, 0 for none: not finite here), or the tool's 8-bit map read back to
// disparities through eval_grey_to_disparity with min_d1..max_d1, or with the
// range the map carries when min_d1 is not below max_d1.
void eval_read_map(const char *filename, int min_d1, int max_d1, int *pwidth, int *pheight,
                   float **pdisp_arr);

// A 16-bit grey PNG of disparity x 256: v > 0 is v / 256, 0 is `none`.
void eval_read_png16(const char *filename, float none, int *pwidth, int *pheight,
                     float **pdisp_arr);

// A ground truth: a PFM file (infinity unknown), a 16-bit grey PNG (disparity
// x 256, 0 unknown), or an 8-bit grey image whose level v > 0 stands for
// v / scale and 0 for unknown. PFM and 16-bit values are divided by scale
// too. scale must be positive and finite.
void eval_read_truth(const char *filename, double scale, int *pwidth, int *pheight,
                     float **ptruth_arr);

// A picture the run writes: its file, what messages call it ("error image")
// and the option that names it, and whether that option was given (else the
// name was made from the map's).
struct eval_picture {
    const char *filename;
    const char *what;
    const char *option;
    bool given;
};

// Refuses, as a mistake in the request (status 2), pictures that are the map,
// the truth or the mask (null for none) under any name, or that are one file
// with an earlier picture: output_file_same in output/output_file.h. Reads
// and writes nothing, so it runs before anything else does.
void eval_check_outputs(const char *map, const char *truth, const char *mask,
                        const eval_picture *pictures, int count);

// Makes the truth unknown wherever the 8-bit grey mask `filename`, of the
// same size, is not 255.
void eval_apply_mask(const char *filename, int width, int height, float *truth_arr);

void eval_score(size_t count, const float *disp_arr, const float *truth_arr, eval_scores *scores);

// Colour-coded |error| (legend in eval/eval_write_error_image.cpp).
void eval_write_error_image(const char *filename, int width, int height, const float *disp_arr,
                            const float *truth_arr);
// The map as a picture with its scale (image_colour_map in image/image.h):
// disparities lo..hi through viridis, non-finite pixels black.
void eval_write_colour_image(const char *filename, int width, int height, const float *disp_arr,
                             double lo, double hi);

#endif
