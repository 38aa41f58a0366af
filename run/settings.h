// run/settings.h: the settings and the rules every run's settings obey,
// wherever they come from (the parameter file, the library, the command line,
// Python and the batch).
//
// Each setting is one row of SETTINGS (vorex.h; run/settings_table.cpp), which
// every way in reads: adding a setting is a row there and its use.
// Fields are numbered from 0 in the parameter file's order; the messages
// number them from 1. Integer settings must lie within their limits;
// besides, max_d1 must differ from min_d1 (the map's scale divides by their
// difference), and lie above it except in the parameter file, lambda must be
// a finite number of at least 0, and the limits
// that depend on the image size must hold (settings_check_for_image). A
// radius without a patch filter matches nothing: settings given to the
// library or on the command line are refused for it, while the parameter
// file warns and runs on, as it always has.
#ifndef VOREX_RUN_SETTINGS_H
#define VOREX_RUN_SETTINGS_H

#include "run/vorex_internal.h"

#include <cstddef>

constexpr int DISPARITY_LIMIT = 1073741823;  // |min_d1|, |max_d1| at most 2^30 - 1

// What is wrong with a lambda that is not a finite number of at least 0,
// and with a max_d1 equal to min_d1.
constexpr char SETTING_DOUBLE_PROBLEM[] = "must be a finite number of at least 0";
constexpr char SETTING_EQUAL_RANGE_PROBLEM[] =
    "equals min_d1; the search range needs two disparities at least";

// Inclusive limits of an integer field.
struct setting_limits {
    long long lo;
    long long hi;
};
setting_limits settings_limits_of(int field);

// The first setting that breaks a rule that does not depend on the images,
// in field order, then the data term: *pfield gets its field (-1 when none does) and `problem`
// what is wrong with it, as "<value> is outside <lo>..<hi>" and the like.
void settings_check(const vorex_settings *settings, int *pfield, char *problem, size_t size);

// The same for the rules that depend on a width x height pair: a grid cell
// across the image, a hash of the largest grid coordinate that fits 32 bits,
// and disparities that can match a pixel at all.
void settings_check_for_image(const vorex_settings *settings, int width, int height, int *pfield,
                              char *problem, size_t size);

// The text of numeric setting `field` into its place in *settings, as
// settings_parse_int or settings_parse_double reads it by the row's kind;
// *settings is untouched unless *pkind is SETTING_OK.
void settings_parse(const char *text, int field, vorex_settings *settings, setting_text *pkind,
                    char *problem, size_t size);

// For a radius that has no patch filter: the two report lines the parameter
// file has always printed, and a warning naming the file `path` (the run
// goes on and nothing matches).
void settings_report_radius(const vorex_sink *sink, const char *path, int radius);

// Fails the run for a setting that breaks a rule: "<settings_name>:
// <name> (field <n>): <problem>" for a named file of settings (the parameter
// file), "<option> (<name>): <problem>" when `settings_name` is null (options,
// the library's callers).
[[noreturn]] void settings_refuse(const char *settings_name, int field, const char *problem);

// Whether two RGB image arrays of width x height make a pair the library can
// work on - both given, a size a pair can have, every value 0..255 - for the
// library's `function`: fills *failure (status 0 when they do).
void settings_check_pair(const char *function, int width, int height, const int *I1_arr,
                         const int *I2_arr, vorex_failure *failure);

#endif
