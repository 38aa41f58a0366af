// main/run_outputs.h: what a run writes besides its map - the diagnostic
// images - and the rule that no output may replace an input. The classic run
// and the argument mode share them.
#ifndef VOREX_MAIN_RUN_OUTPUTS_H
#define VOREX_MAIN_RUN_OUTPUTS_H

#include "main/report.h"

#include <cstddef>

// Fails the run when the map, or a diagnostic image in `diagnostics_dir`
// (null: none is written), is image 1 or image 2 under any name: the same
// file, reached through a ./ prefix, a symbolic link or a hard link; or when
// two of these outputs would be one file, so that the later would replace
// the earlier (a map named duh_disp.tiff beside the diagnostic images).
void run_check_outputs(const char *filename1, const char *filename2, const char *filename_map,
                       const char *diagnostics_dir);

// Path of a diagnostic image in `dir` ("" for the working directory).
void run_diagnostic_path(const char *dir, const char *name, char *path, size_t size);

// A sink that passes reports and warnings on to `caller` and writes the
// diagnostic maps as TIFF files into `dir`. `sink` is the one to hand out.
struct run_file_sink {
    vorex_sink sink;
    const vorex_sink *caller;
    const char *dir;
};
void run_file_sink_make(const vorex_sink *caller, const char *dir, run_file_sink *files);

#endif
