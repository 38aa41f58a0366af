// run/settings.h: the settings and the rules every run's settings obey,
// wherever they come from (the parameter file, the library, the command line,
// Python and the batch).
//
// Each setting is one row of SETTINGS (run/settings_table.cpp), which every
// way in reads: adding a setting is a row there and its use.
// Fields are numbered from 0 in the parameter file's order; the messages
// number them from 1. Integer settings must lie within their limits;
// besides, max_d1 must differ from min_d1 (the map's scale divides by their
// difference), lambda must be a finite number of at least 0, and the limits
// that depend on the image size must hold (settings_check_for_image). A
// radius without a patch filter matches nothing: settings given to the
// library or on the command line are refused for it, while the parameter
// file warns and runs on, as it always has.
#ifndef VOREX_RUN_SETTINGS_H
#define VOREX_RUN_SETTINGS_H

#include "vorex.h"

#include <cstddef>

constexpr int SETTING_FIELDS = 12;                // the parameter file's
constexpr int SETTING_ROWS = SETTING_FIELDS + 1;  // and the data term
constexpr int DISPARITY_LIMIT = 1073741823;  // |min_d1|, |max_d1| at most 2^30 - 1

enum setting_field {
    FIELD_FILENAME1, FIELD_FILENAME2, FIELD_MIN_D1, FIELD_MAX_D1, FIELD_SAMPLE_RATE_SPATIAL,
    FIELD_SAMPLE_RATE_RANGE, FIELD_RADIUS, FIELD_LAMBDA, FIELD_MAX_ITERATIONS,
    FIELD_HASH_TABLE_SIZE, FIELD_EPSILON, FIELD_FILENAME_DISP1,
    FIELD_DATA_TERM,  // no field of the parameter file, which always means bounds
};

constexpr int SETTING_NAME_SIZE = 24;

enum setting_kind {
    SETTING_NAME,    // a file name of the parameter file
    SETTING_INT,     // an int within lo..hi
    SETTING_DOUBLE,  // a finite double of at least 0
    SETTING_TERM,    // a vorex_data_term, by its name (DATA_TERMS)
};

// One setting, as every way in spells it: the parameter file (by position
// and echo), the command line, the Python package and the batch's manifest.
// Characters in place, not pointers, so that the table is read-only data even
// in a shared object.
struct setting_row {
    char name[SETTING_NAME_SIZE];  // in messages, the "Settings:" line and the map's description
    char echo[28];                 // the parameter file's echo: "<echo> = <value>"
    char option[16];               // on the command line; the image names are positional
    char keyword[12];              // Python's and the manifest's; "" for the file names
    setting_kind kind;
    long long lo, hi;              // the limits of an int
    size_t offset;                 // in vorex_settings; for a file name, in vorex_parameters
    double default_value;          // vorex_default_settings's
    char help[112];                // --help, before "; default ..."
    char default_help[64];         // --help's default when the pair decides it, else ""
    char type_name[8];             // --help's placeholder
    int listed;                    // where --help, the package and the manifest list it
    bool bounds_only;              // the cost term makes no use of it
};

// Indexed by setting_field.
extern const setting_row SETTINGS[SETTING_ROWS];

// The field of the setting listed `listed`th (from 0) in --help, the
// package and the manifest; -1 past the last.
inline int settings_listed(int listed)
{
    for (int field = 0; field < SETTING_ROWS; field++)
        if (SETTINGS[field].listed == listed)
            return field;
    return -1;
}

// The data terms by name, in the order the command line lists them.
struct data_term_name {
    char name[8];
    int value;
};
constexpr int DATA_TERM_COUNT = 2;
extern const data_term_name DATA_TERMS[DATA_TERM_COUNT];

// Where a setting of the row's kind lies in `s`: an int, or lambda's double.
inline int *settings_int(vorex_settings *s, const setting_row &row)
{
    return (int *)((char *)s + row.offset);
}
inline const int *settings_int(const vorex_settings *s, const setting_row &row)
{
    return (const int *)((const char *)s + row.offset);
}
inline double *settings_double(vorex_settings *s, const setting_row &row)
{
    return (double *)((char *)s + row.offset);
}
inline const double *settings_double(const vorex_settings *s, const setting_row &row)
{
    return (const double *)((const char *)s + row.offset);
}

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
// in field order: *pfield gets its field (-1 when none does) and `problem`
// what is wrong with it, as "<value> is outside <lo>..<hi>" and the like.
void settings_check(const vorex_settings *settings, int *pfield, char *problem, size_t size);

// The same for the rules that depend on a width x height pair: a grid cell
// across the image, a hash of the largest grid coordinate that fits 32 bits,
// and disparities that can match a pixel at all.
void settings_check_for_image(const vorex_settings *settings, int width, int height, int *pfield,
                              char *problem, size_t size);

// How the text of a numeric setting reads: SETTING_NOT_A_NUMBER when it is no
// number at all (in a parameter file, often a sign of shifted fields),
// SETTING_REFUSED when it is one the field does not accept. `problem` says why.
enum setting_text { SETTING_OK, SETTING_NOT_A_NUMBER, SETTING_REFUSED };

// The text of an integer field, read as a whole ("12abc" is no number) and
// checked against the field's limits rather than wrapped.
void settings_parse_int(const char *text, int field, int *pvalue, setting_text *pkind,
                        char *problem, size_t size);
// The same for lambda: a finite number of at least 0.
void settings_parse_double(const char *text, int field, double *pvalue, setting_text *pkind,
                           char *problem, size_t size);

// For a radius that has no patch filter: the two report lines the parameter
// file has always printed, and a warning naming the file `path` (the run
// goes on and nothing matches).
void settings_report_radius(const vorex_sink *sink, const char *path, int radius);

// The settings the data term of `s` uses, by name, into text[0..size-1]:
// "min_d1 = 8, max_d1 = 17, ..." for the "Settings:" line, or
// "min_d1=8 max_d1=17 ... data_term=bounds" for a map's description.
enum settings_style { SETTINGS_LINE, SETTINGS_DESCRIPTION };
void settings_list(const vorex_settings *s, settings_style style, char *text, size_t size);

// Whether two RGB image arrays of width x height make a pair the library can
// work on: fills *failure (status 0 when they do).
void settings_check_pair(int width, int height, const int *I1_arr, const int *I2_arr,
                         vorex_failure *failure);

#endif
