// run/map_description.h: the text a map carries about itself, so that a map
// can be read back without knowing the run that wrote it.
//
// "vorex disparity map: encoding=8bit min_d1=8 max_d1=56 sample_rate_spatial=16 ..."
// encoding=8bit: grey level g stands for the disparity the run's mapping of
// min_d1..max_d1 onto 0..255 gives it; encoding=x256: a 16-bit value v > 0
// stands for v / 256, and 0 for no disparity. The settings follow under their
// parameter-file names.
#ifndef VOREX_RUN_MAP_DESCRIPTION_H
#define VOREX_RUN_MAP_DESCRIPTION_H

#include "run/vorex_internal.h"

#include <cstddef>

// Room for the text a run makes (its longest is under 300 characters);
// readers take a file's text whole, whatever its length.
constexpr int MAP_DESCRIPTION_SIZE = 512;

enum map_encoding { MAP_ENCODING_NONE, MAP_ENCODING_8BIT, MAP_ENCODING_X256 };

// The text for a map of `encoding` written with `settings`.
void map_description_make(map_encoding encoding, const vorex_settings *settings, char *text,
                          size_t size);

// What a text says: its encoding (MAP_ENCODING_NONE when the text is not one
// of ours) and its range (left alone when it gives none).
void map_description_read(const char *text, map_encoding *pencoding, int *pmin_d1,
                          int *pmax_d1);

#endif
