// run/run_outputs.h: what a run writes besides its map - the diagnostic
// images - and the rule that no output may replace an input. The classic run
// and the argument mode share them.
#ifndef VOREX_RUN_RUN_OUTPUTS_H
#define VOREX_RUN_RUN_OUTPUTS_H

#include "run/image_format.h"
#include "report/report.h"
#include "run/vorex_internal.h"

#include <cstddef>

// Fails the run when the map, or a diagnostic image in `diagnostics_dir`
// (null: none is written), is image 1 or image 2 under any name: the same
// file, reached through a ./ prefix, a symbolic link or a hard link; or when
// two of these outputs would be one file, so that the later would replace
// the earlier (a map named duh_disp.tiff beside the diagnostic images). A
// colour `picture` (null: none) is held to the same rules.
void run_check_outputs(const char *filename1, const char *filename2, const char *filename_map,
                       const char *diagnostics_dir, const char *picture = nullptr);

// Writes the map of a run with `settings` as `kind` asks (`format` for an
// 8-bit map): disp_float_arr for PFM and 16-bit, disp_arr normalised so that
// min_d1 is 0 and max_d1 255 for 8 bits. With `describe`, an 8-bit or 16-bit
// map carries its range and settings (run/map_description.h). The file
// appears whole or not at all; a failed write fails the run.
void run_write_map(const char *filename, map_kind kind, image_format format,
                   const vorex_settings *settings, bool describe, int width, int height,
                   const int *disp_arr, const float *disp_float_arr);

// Path of a diagnostic image in `dir` ("" for the working directory).
void run_diagnostic_path(const char *dir, const char *name, char *path, size_t size);

// A sink that passes reports and warnings on to `caller` and writes the
// diagnostic maps as TIFF files into `dir` as they come, or, with `keep`,
// keeps them (the bytes the TIFF writer would write) for the run to write
// once it has its map. `sink` is the one to hand out.
constexpr int RUN_DIAGNOSTIC_MAPS = 2;
extern const char *const RUN_DIAGNOSTIC_NAMES[RUN_DIAGNOSTIC_MAPS];  // duh_disp.tiff, duh_conf.tiff
struct run_file_sink {
    vorex_sink sink;
    const vorex_sink *caller;
    const char *dir;
    bool keep;
    int width, height;                           // of the kept maps
    unsigned char *kept[RUN_DIAGNOSTIC_MAPS];    // by RUN_DIAGNOSTIC_NAMES; the caller frees them
};
void run_file_sink_make(const vorex_sink *caller, const char *dir, bool keep,
                        run_file_sink *files);

#endif
