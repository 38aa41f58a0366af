// run/vorex_internal.h: what the library shares with the tool, the Python
// module and the tests beyond its interface (vorex.h): the settings table
// with the tool's option spellings and --help layout, the classic run's
// fixed-size names, the readers' and writers' choice by name, and the short
// names the code has always used for the interface's constants. Not
// installed; the installed library keeps these names to itself.
#ifndef VOREX_RUN_VOREX_INTERNAL_H
#define VOREX_RUN_VOREX_INTERNAL_H

#include "vorex.h"

#include <cstddef>

constexpr int FAILURE_MESSAGE_SIZE = VOREX_FAILURE_MESSAGE_SIZE;
#define CANCELLED_MESSAGE VOREX_CANCELLED_MESSAGE

// Which image reader or writer a file name selects: the text after the last
// dot of the name, compared case-sensitively: tiff, TIFF, tif, TIF; png, PNG;
// jpeg, JPEG, jpg, JPG; FORMAT_NONE for any other name. A null name is
// FORMAT_NONE; with a null pformat nothing is done.
enum image_format { FORMAT_NONE, FORMAT_TIFF, FORMAT_PNG, FORMAT_JPEG };
void image_format_of(const char *name, image_format *pformat);

// The extensions, in the order the classic run's messages list them. Names
// held in place rather than pointed to: the table needs no relocation, so it
// lives in read-only data even in a shared object.
struct image_extension {
    char ext[5];
    image_format format;
    int named;   // where the lists in small letters put it ("png, tif, ..."); -1 for capitals
};
constexpr int IMAGE_EXTENSION_COUNT = 10;
extern const image_extension IMAGE_EXTENSIONS[IMAGE_EXTENSION_COUNT];

// The extensions as the classic run lists them, "tiff, TIFF, tif, TIF, png,
// ...", or with lower_only those in small letters, "tiff, tif, png, jpeg,
// jpg", into text[0..size-1]; a null text, or size 0, is written nothing.
void image_extensions_list(bool lower_only, char *text, size_t size);

// The small-letter extensions in their `named` order, each after `dot`,
// joined by `separator` and the last by `last`: (".", ", ", " or ") gives
// ".png, .tif, .tiff, .jpg or .jpeg". Into text[0..size-1], as above.
void image_extensions_named(const char *dot, const char *separator, const char *last,
                            char *text, size_t size);

// The files that are no image, by the text after the last dot as
// image_format_of compares it: float maps (pfm, PFM), numpy arrays (npy,
// NPY), point clouds (ply, PLY). DATA_NONE for any other name, a null one
// too; with a null pformat nothing is done.
enum data_format { DATA_NONE, DATA_PFM, DATA_NPY, DATA_PLY };
struct data_extension {
    char ext[4];
    data_format format;
};
constexpr int DATA_EXTENSION_COUNT = 6;
extern const data_extension DATA_EXTENSIONS[DATA_EXTENSION_COUNT];
void data_format_of(const char *name, data_format *pformat);

// A format's extension in small letters, as messages name it ("pfm"); ""
// for DATA_NONE.
inline const char *data_extension_name(data_format format)
{
    for (const data_extension &e : DATA_EXTENSIONS)
        if (e.format == format && format != DATA_NONE)
            return e.ext;
    return "";
}

// The depth map's formats, in the order messages list them, and what each
// holds where there is no depth.
enum depth_kind { DEPTH_NONE, DEPTH_PFM, DEPTH_NPY };
struct depth_format {
    data_format format;
    depth_kind kind;
    char unknown[24];
};
constexpr int DEPTH_FORMAT_COUNT = 2;
extern const depth_format DEPTH_FORMATS[DEPTH_FORMAT_COUNT];

// The names a depth map may have, as messages give them: ".pfm (infinity
// where unknown) or .npy (NaN)"; into text[0..size-1], as above.
void depth_names_list(char *text, size_t size);

// What a map's name asks for: floats (.pfm, PFM), 16-bit disparity x
// MAP16_SCALE (a PNG name with sixteen_bit; 0 means no disparity), an 8-bit
// map (the image formats; *pformat which), or nothing a map is written as.
// A null name is MAP_NONE and FORMAT_NONE; pkind and pformat may be null.
enum map_kind { MAP_NONE, MAP_8BIT, MAP_PFM, MAP_PNG16 };
constexpr int MAP16_SCALE = VOREX_MAP16_SCALE;
void map_kind_of(const char *name, bool sixteen_bit, map_kind *pkind, image_format *pformat);

// The names a map may have, as messages give them: ".pfm (floats), .png,
// .tif, .tiff, .jpg or .jpeg"; into text[0..size-1], as above.
void map_names_list(char *text, size_t size);

// The table of settings (vorex_setting_row's). Each setting is one row, which
// every way in reads: the parameter file (by position and echo), the command
// line, the Python package and the batch's manifest; adding a setting is a
// row and its use.
constexpr int SETTING_FIELDS = 12;                // the parameter file's
constexpr int SETTING_ROWS = SETTING_FIELDS + 2;  // and the data term, the median's passes

// The interface's fields by their short names.
enum setting_field {
    FIELD_FILENAME1 = VOREX_FIELD_FILENAME1,
    FIELD_FILENAME2 = VOREX_FIELD_FILENAME2,
    FIELD_MIN_D1 = VOREX_FIELD_MIN_D1,
    FIELD_MAX_D1 = VOREX_FIELD_MAX_D1,
    FIELD_SAMPLE_RATE_SPATIAL = VOREX_FIELD_SAMPLE_RATE_SPATIAL,
    FIELD_SAMPLE_RATE_RANGE = VOREX_FIELD_SAMPLE_RATE_RANGE,
    FIELD_RADIUS = VOREX_FIELD_RADIUS,
    FIELD_LAMBDA = VOREX_FIELD_LAMBDA,
    FIELD_MAX_ITERATIONS = VOREX_FIELD_MAX_ITERATIONS,
    FIELD_HASH_TABLE_SIZE = VOREX_FIELD_HASH_TABLE_SIZE,
    FIELD_EPSILON = VOREX_FIELD_EPSILON,
    FIELD_FILENAME_DISP1 = VOREX_FIELD_FILENAME_DISP1,
    FIELD_DATA_TERM = VOREX_FIELD_DATA_TERM,  // no field of the parameter file: always bounds
    FIELD_MEDIAN_PASSES = VOREX_FIELD_MEDIAN_PASSES,
};

constexpr int SETTING_NAME_SIZE = 24;

enum setting_kind {
    SETTING_NAME = VOREX_SETTING_NAME,      // a file name of the parameter file
    SETTING_INT = VOREX_SETTING_INT,        // an int within lo..hi
    SETTING_DOUBLE = VOREX_SETTING_DOUBLE,  // a finite double of at least 0
    SETTING_TERM = VOREX_SETTING_TERM,      // a vorex_data_term, by its name (DATA_TERMS)
};

// One setting, as every way in spells it: the parameter file (by position
// and echo), the command line, the Python package and the batch's manifest.
// Characters in place, not pointers, so that the table is read-only data even
// in a shared object.
struct setting_row {
    char name[SETTING_NAME_SIZE];  // in messages, the "Settings:" line and the map's description
    char echo[28];                 // the parameter file's echo: "<echo> = <value>"
    char option[16];               // on the command line; the image names are positional
    char keyword[16];              // Python's and the manifest's; "" for the file names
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

// The named settings (vorex_apply_preset's), in the order they are listed.
struct preset {
    char name[12];
    int data_term;
    int sample_rate_spatial;
    int sample_rate_range;
    int median_passes;
};
constexpr int PRESET_COUNT = 4;
extern const preset PRESETS[PRESET_COUNT];

// Where a setting of the row's kind lies in `s`: an int, or lambda's double;
// null for a null `s`.
inline int *settings_int(vorex_settings *s, const setting_row &row)
{
    return s != nullptr ? (int *)((char *)s + row.offset) : nullptr;
}
inline const int *settings_int(const vorex_settings *s, const setting_row &row)
{
    return s != nullptr ? (const int *)((const char *)s + row.offset) : nullptr;
}
inline double *settings_double(vorex_settings *s, const setting_row &row)
{
    return s != nullptr ? (double *)((char *)s + row.offset) : nullptr;
}
inline const double *settings_double(const vorex_settings *s, const setting_row &row)
{
    return s != nullptr ? (const double *)((const char *)s + row.offset) : nullptr;
}

// How the text of a numeric setting reads: SETTING_NOT_A_NUMBER when it is no
// number at all (in a parameter file, often a sign of shifted fields),
// SETTING_REFUSED when it is one the field does not accept. `problem` says why.
enum setting_text { SETTING_OK, SETTING_NOT_A_NUMBER, SETTING_REFUSED };

// The text of an integer field, read as a whole ("12abc" is no number) and
// checked against the field's limits rather than wrapped; a field that is no
// integer setting is SETTING_REFUSED, a null text SETTING_NOT_A_NUMBER.
// pvalue may be null (the text is only checked), and problem (size is then
// not used); with a null pkind nothing is done.
void settings_parse_int(const char *text, int field, int *pvalue, setting_text *pkind,
                        char *problem, size_t size);
// The same for lambda, the one real setting: a finite number of at least 0.
void settings_parse_double(const char *text, int field, double *pvalue, setting_text *pkind,
                           char *problem, size_t size);

// The settings the data term of `s` uses, by name, into text[0..size-1]:
// "min_d1 = 8, max_d1 = 17, ..." for the "Settings:" line, or
// "min_d1=8 max_d1=17 ... data_term=bounds" for a map's description. A null
// `s` lists nothing (""); a null text, or size 0, is written nothing.
enum settings_style { SETTINGS_LINE, SETTINGS_DESCRIPTION };
void settings_list(const vorex_settings *s, settings_style style, char *text, size_t size);

// The classic run: a pair of image files, their settings and the map's name.
constexpr int FILENAME_SIZE = 80;  // a file name holds at most 79 characters

struct vorex_parameters {
    char filename1[FILENAME_SIZE];       // image 1, whose disparity map is computed
    char filename2[FILENAME_SIZE];       // image 2
    vorex_settings settings;             // fields 3 to 11
    char filename_disp1[FILENAME_SIZE];  // output disparity map
};

// Reads both images, computes the map of image 1 and writes it: a name ending
// in .pfm gets the float disparities, an image name the map normalised so
// that min_d1 is 0 and max_d1 is 255, in the format its extension selects
// (none when the extension is not recognised: the run still succeeds). With
// `describe` an 8-bit map carries its range and settings in the file; the
// classic run's maps do not, and stay as they always were.
// `settings_name` names where the settings came from in messages (the
// parameter file). The diagnostic maps are written into `diagnostics_dir`
// ("" for the working directory) or, when it is null, handed to the sink.
// A run whose map or diagnostic images would replace one of its images, or
// one another, is refused before anything is read or written, as are file
// names that do not end within FILENAME_SIZE and settings that break the
// parameter file's rules (a radius without a patch filter is warned about by
// the parameter file only). settings_name, diagnostics_dir and sink may be
// null; params may not.
void vorex_run(const vorex_parameters *params, const char *settings_name,
               const char *diagnostics_dir, const vorex_sink *sink, vorex_failure *failure,
               bool describe = false);

// Reads the twelve settings of the parameter file at `path`, echoing each to
// the sink, warning about an unsupported radius. A file that cannot be read,
// a missing or malformed field, or a value no run can work with fails,
// naming the setting. sink may be null; path and params may not.
void vorex_read_parameter_file(const char *path, const vorex_sink *sink,
                               vorex_parameters *params, vorex_failure *failure);

#endif
