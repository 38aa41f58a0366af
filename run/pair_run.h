// run/pair_run.h: the command line's argument mode - a pair of image files
// named on the command line, with settings from options.
//
// Unlike the parameter file, names may be of any length, the range may be
// left to vorex_suggest_range and the hash table sized to the pair, and the
// map may hold floats (PFM) or 16-bit fixed point (PNG) as well as the 8-bit
// grey levels of the classic run.
#ifndef VOREX_RUN_PAIR_RUN_H
#define VOREX_RUN_PAIR_RUN_H

#include "run/settings.h"
#include "vorex.h"

struct pair_run {
    const char *filename1;        // image 1, whose map is computed
    const char *filename2;        // image 2
    const char *filename_map;     // .pfm: floats; .png with sixteen_bit: 16-bit; else 8-bit
    vorex_settings settings;      // min_d1, max_d1 unused when suggest_range
    bool suggest_range;           // take min_d1, max_d1 from vorex_suggest_range
    bool default_hash;            // take hash_table_size from vorex_default_hash_table_size
    bool sixteen_bit;             // a .png map as 16-bit disparity * MAP16_SCALE
    const char *diagnostics_dir;  // where duh_disp.tiff and duh_conf.tiff go ("" working directory)
    const char *filename_colour;  // a PNG picture of the map over its range, or null for none
};

// Runs the pair. A mistake in the request itself - a map name the run cannot
// write, --16bit without a .png map - fails with status 2 before anything is
// read; everything else as vorex_run, with status 1 and a setting named by its
// option ("--hash-size (hash_table_size): 0 is outside 1..2147483647").
void vorex_run_pair(const pair_run *run, const vorex_sink *sink, vorex_failure *failure);

#endif
