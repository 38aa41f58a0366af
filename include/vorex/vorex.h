// vorex.h: the library's interface for programs that compute disparity maps
// in-process (the tool, the Python module, batches, tests, and programs
// outside that link the installed library: #include <vorex/vorex.h>).
//
// A run is a value: everything a computation needs is in the records passed
// to it, nothing lives in process-wide state, so two runs may go on at once in
// two threads. Nothing here ends the process or prints: progress lines and the
// diagnostic maps go to the caller's sink, and a refusal or failure comes back
// in a vorex_failure with the message the tool prints after "error: ".
// Arrays are row-major from the top-left pixel; an RGB image array holds red,
// green and blue at 3p + 0, 1, 2 for pixel p, each 0..255.
//
// Whatever a caller hands in is checked. Each function says which of its
// pointers may be null; any other handed in as null fails the call with a
// VOREX_FAILURE_REQUEST (status 2) naming it ("vorex_compute: settings is
// null"), as does a field no setting has, and a size, value or range the
// call cannot work with fails with a VOREX_FAILURE_SETTING (status 1) saying
// which. A call whose `failure` is null does nothing, having nowhere to say
// why; functions without one do nothing with a null pointer they need.
//
// The header stands on its own: it is all a program outside sees of the
// library, so it includes none of the library's other headers. It is C99 as
// well as C++, and every name it declares starts with vorex_ or VOREX_; the
// library exports these functions and nothing else.
#ifndef VOREX_H
#define VOREX_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where a run's progress goes. The stages report their progress as whole
// lines (each ending in '\n') and hand out the two diagnostic maps through a
// sink their caller gives; the tool's prints the lines on stdout and writes
// the maps as TIFF files. The sink also carries the caller's request to stop
// a run early.
typedef struct vorex_sink {
    void *context;  // handed back to every callback
    // One line of progress, with its line break. May be null.
    void (*report)(void *context, const char *line);
    // A diagnostic map of grey levels 0..255, width*height values: "duh_disp.tiff"
    // (the unsmoothed disparity, min_d1 as 0 and max_d1 as 255) or
    // "duh_conf.tiff" (the confidence). May be null.
    void (*diagnostic)(void *context, const char *name, int width, int height,
                       const int *image_arr);
    // A warning about the run that does not stop it, one line with its line
    // break, without a "warning: " prefix (the tool prints it on stderr).
    // May be null.
    void (*warning)(void *context, const char *line);
    // Whether the caller wants the run stopped: polled between disparity
    // planes of the bounds stage, between stages and between optimiser
    // iterations, from the thread that runs the computation, so it must be
    // safe to call while the caller's thread sets what it reads (an atomic
    // flag). When it returns true the run fails with VOREX_CANCELLED_MESSAGE,
    // holding nothing. May be null.
    bool (*cancelled)(void *context);
    // How far the running stage has come, for a display: `done` steps of
    // `total` (0 when the stage cannot say), such as the optimiser's
    // iterations of its limit. Stages that report a line per step need not
    // call it. May be null.
    void (*step)(void *context, int done, int total);
} vorex_sink;

#define VOREX_FAILURE_MESSAGE_SIZE 512

// The message of a run the sink's `cancelled` stopped.
#define VOREX_CANCELLED_MESSAGE "cancelled: the caller asked the run to stop"

// The most pixels an image or a map may hold (width x height), so that every
// array of a run can be indexed in 32 bits with room for its channels.
#define VOREX_MAX_PIXELS 178956970LL

// The file a run without arguments reads its settings from, in the working
// directory.
#define VOREX_PARAMETER_FILE "vorex_input.txt"

// A 16-bit map holds disparity x VOREX_MAP16_SCALE (0 means no disparity).
#define VOREX_MAP16_SCALE 256

// What the map is made from: the classic pair of disparity bounds per pixel
// optimised over the grid, or matching costs aggregated in the grid.
typedef enum vorex_data_term { VOREX_DATA_BOUNDS = 0, VOREX_DATA_COST = 1 } vorex_data_term;

// The settings of one run: fields 3 to 11 of the parameter file, and the
// data term (always bounds in a parameter file).
typedef struct vorex_settings {
    int min_d1;               // smallest disparity searched (may be negative)
    int max_d1;               // largest disparity searched
    int sample_rate_spatial;  // grid cell size in pixels
    int sample_rate_range;    // grid cell size in grey levels
    int radius;               // patch radius: 0, 2, 4, 7 or 12 (no other is accepted)
    double lambda;            // weight of the data term
    int max_iterations;       // L-BFGS iteration limit, 0 for none
    int hash_table_size;      // buckets of the vertex hash table (the grid's lookups
                              // use a quarter of the pixel count at least)
    int epsilon;              // colour tolerance in grey levels
    int data_term;            // a vorex_data_term; cost uses neither radius, lambda,
                              // max_iterations nor epsilon
    int median_passes;        // passes of the cost term's colour-weighted median: 1, or
                              // 2 (0 counts as 2); the bounds term makes no use of it
} vorex_settings;

// What kind of failure ended a run, for callers that answer each kind its
// own way (the Python module raises ValueError, OSError, MemoryError, ...).
typedef enum vorex_failure_kind {
    VOREX_FAILURE_NONE = 0,   // the run finished
    VOREX_FAILURE_SETTING,    // a setting or an argument the run cannot work with
    VOREX_FAILURE_REQUEST,    // a request no run could make (a map name no map is written under)
    VOREX_FAILURE_FILE,       // a file that cannot be read or written, or images that are no pair
    VOREX_FAILURE_PAIR,       // a pair with no confident matches, or that looks unrectified
    VOREX_FAILURE_MEMORY,     // memory ran out
    VOREX_FAILURE_OPTIMISER,  // the optimiser broke down
    VOREX_FAILURE_CANCELLED   // the sink's cancelled stopped it
} vorex_failure_kind;

// Why a run did not finish. status 0: it did.
typedef struct vorex_failure {
    int status;                                // the tool's exit status for it: 1, or 2 for a
                                               // VOREX_FAILURE_REQUEST
    char message[VOREX_FAILURE_MESSAGE_SIZE];  // "<file or setting>: <problem>"
    int kind;                                  // a vorex_failure_kind
} vorex_failure;

// The table of settings, one row per setting, in the parameter file's order
// and then the data term: what the tool's options, the Python package and
// the batch's manifest are made from.
typedef enum vorex_setting_field {
    VOREX_FIELD_FILENAME1, VOREX_FIELD_FILENAME2, VOREX_FIELD_MIN_D1, VOREX_FIELD_MAX_D1,
    VOREX_FIELD_SAMPLE_RATE_SPATIAL, VOREX_FIELD_SAMPLE_RATE_RANGE, VOREX_FIELD_RADIUS,
    VOREX_FIELD_LAMBDA, VOREX_FIELD_MAX_ITERATIONS, VOREX_FIELD_HASH_TABLE_SIZE,
    VOREX_FIELD_EPSILON, VOREX_FIELD_FILENAME_DISP1,
    VOREX_FIELD_DATA_TERM,  // no field of the parameter file, which always means bounds
    VOREX_FIELD_MEDIAN_PASSES  // no field of the parameter file either
} vorex_setting_field;

typedef enum vorex_setting_kind {
    VOREX_SETTING_NAME,    // a file name of the parameter file
    VOREX_SETTING_INT,     // an int within lo..hi
    VOREX_SETTING_DOUBLE,  // a finite double of at least 0
    VOREX_SETTING_TERM     // a vorex_data_term, by its name
} vorex_setting_kind;

// One row of the table. The strings are the library's, never freed.
typedef struct vorex_setting {
    const char *name;      // as messages, the "Settings:" line and a map's description spell it
    int kind;              // a vorex_setting_kind
    long long lo, hi;      // the limits of an int
    double default_value;  // vorex_default_settings's
    const char *help;      // what it does, one line
    bool bounds_only;      // the cost term makes no use of it
} vorex_setting;

// The number of rows: the fields are 0 .. *pcount - 1. Null: nothing is done.
void vorex_setting_count(int *pcount);
// Row `field` of the table; a field no setting has fails as a request.
// No pointer may be null.
void vorex_setting_row(int field, vorex_setting *row, vorex_failure *failure);

// What a computation hands back, one value per pixel of image 1; release it
// with vorex_free_result.
typedef struct vorex_result {
    int width;
    int height;
    int *disp_arr;           // disparity min_d1..max_d1, rounded half away from zero
    float *disp_float_arr;   // the optimised disparity before rounding, clamped like disp_arr
    int lbfgs_status;        // what liblbfgs returned (a run it failed does not finish);
                             // 0 with the cost term, which does not optimise
    int nbr_verts;           // vertices of the bilateral grid
} vorex_result;

// Checks settings against a width x height pair before any work: the same
// rules and messages as the parameter file (and, with the size known, the
// limits that depend on it), except that a reversed range (max_d1 below
// min_d1), which the parameter file takes, is refused. failure->status is 0
// when they are usable. No pointer may be null.
void vorex_check_settings(const vorex_settings *settings, int width, int height,
                          vorex_failure *failure);

// The text of setting `field`'s option into its field of *settings, read as
// the parameter file reads it ("12abc" is no number, a value outside the
// limits is refused rather than wrapped); a refusal names the option:
// "--hash-size (hash_table_size): 0 is outside 1..2147483647". A field no
// setting has, or a file name's, fails as a request. No pointer may be null.
void vorex_read_setting(int field, const char *text, vorex_settings *settings,
                        vorex_failure *failure);

// Computes the disparity map of image 1. Progress lines and the two
// diagnostic maps go to `sink` (may be null), whose `cancelled`, when the
// caller sets it, can stop the run early: it then fails with
// VOREX_CANCELLED_MESSAGE. On failure *result is left empty. No other pointer may
// be null; a colour value outside 0..255 fails, naming the image, the value
// and its pixel.
void vorex_compute(const vorex_settings *settings, int width, int height, const int *I1_arr,
                   const int *I2_arr, const vorex_sink *sink, vorex_result *result,
                   vorex_failure *failure);
// Null, or a result already released, is nothing to free, as for free.
void vorex_free_result(vorex_result *result);

// A matcher: settings and the arrays the cost term works in, kept from one
// pair to the next for callers that compute pair after pair (the frames of
// a video, a folder of pairs), so that a pair no larger than those before it
// faults in no fresh memory. The cost term spreads its work over the
// matcher's threads; its maps are the same bytes for any count, and the same
// as vorex_compute's. The bounds term uses one thread whatever the count.
// One matcher computes one pair at a time: two threads use two matchers.
typedef struct vorex_matcher vorex_matcher;

// The most threads a matcher takes.
#define VOREX_MAX_THREADS 1024

// Makes a matcher for `settings`, checked as vorex_compute checks them
// except for the rules that need the pair's size (those at each compute).
// threads: 0 for as many as the machine has cores, else 1..VOREX_MAX_THREADS;
// another count fails as a setting ("threads: -1 is outside 0..1024").
// On failure *pmatcher is null. No pointer may be null.
void vorex_matcher_create(const vorex_settings *settings, int threads, vorex_matcher **pmatcher,
                          vorex_failure *failure);

// vorex_compute with the matcher's settings, threads and arrays: the same
// checks, messages and maps. *result is either one this matcher filled in
// its last call, whose arrays are used in place when the pair has the same
// size (else freed and made anew), or anything else, which is taken as
// empty: a zeroed or released result, or one never set, whose arrays are
// neither used nor freed (free a result of another call with
// vorex_free_result first, or its arrays are lost). Release the last with
// vorex_free_result. On failure *result is left empty and the matcher is as
// usable as before. sink may be null; no other pointer may be.
void vorex_matcher_compute(vorex_matcher *matcher, int width, int height, const int *I1_arr,
                           const int *I2_arr, const vorex_sink *sink, vorex_result *result,
                           vorex_failure *failure);

// The matcher's settings and its count of threads (0 given at its making
// comes back as the count it took). A null matcher: nothing is done;
// settings and pthreads may be null.
void vorex_matcher_settings(const vorex_matcher *matcher, vorex_settings *settings,
                            int *pthreads);

// Gives the matcher other settings for its next pairs, checked as
// vorex_matcher_create checks them; its arrays stay. On failure it keeps the
// settings it had. No pointer may be null.
void vorex_matcher_set_settings(vorex_matcher *matcher, const vorex_settings *settings,
                                vorex_failure *failure);

// Null is nothing to free. A result the matcher filled stays the caller's.
void vorex_matcher_free(vorex_matcher *matcher);

// The settings the command line's argument mode and the Python module use
// when none are given (the cost term; for the bounds, the accurate preset);
// min_d1 and max_d1 are left for vorex_suggest_range. Null: nothing is done.
void vorex_default_settings(vorex_settings *settings);

// Named settings: "fast", "default" (vorex_default_settings'), "accurate"
// (the cost term with smaller grid cells: slower, a little more accurate) and
// "bounds" (the bounds term). Sets the data term and the settings it uses,
// leaving the range and hash_table_size; an unknown name fails, saying which
// names there are. No pointer may be null.
void vorex_apply_preset(const char *name, vorex_settings *settings, vorex_failure *failure);
// The presets' names, from index 0 in the order they are listed: *pname the
// library's string, null past the last. A null pname: nothing is done.
void vorex_preset_name(int index, const char **pname);
// The data terms as the command line, Python and a manifest spell them, from
// index 0 in the order they are listed, with their vorex_data_term: *pname
// null past the last (*pvalue then -1). pname and pvalue may be null.
void vorex_data_term_name(int index, const char **pname, int *pvalue);

// The hash table size the command line and the Python module give a
// width x height pair when none is asked for (vorex_default_settings's is
// one size for every pair). The size changes no map, only the time. A size
// no pair has counts as none or as VOREX_MAX_PIXELS pixels; with a null
// psize nothing is done.
void vorex_default_hash_table_size(int width, int height, int *psize);

// A disparity range for a width x height pair that covers nearly all of its
// scene's disparities while staying close to their extent, found with the
// library's own stages on a reduced copy of the pair. A pair that looks
// unrectified or has no confident matches fails with a message saying so.
// The arrays are checked as vorex_compute checks them. No pointer may be null.
void vorex_suggest_range(int width, int height, const int *I1_arr, const int *I2_arr,
                         int *pmin_d1, int *pmax_d1, vorex_failure *failure);

// Reads an image file into an RGB image array, the reader chosen by the
// name's extension as the tool chooses it (tiff, TIFF, tif, TIF, png, PNG,
// jpeg, JPEG, jpg, JPG); grey images come back with three equal channels.
// Release the array with vorex_free_image. On failure (an unknown
// extension, a file that cannot be read) *pimage_arr is null. No pointer may
// be null.
void vorex_read_image(const char *filename, int *pwidth, int *pheight, int **pimage_arr,
                      vorex_failure *failure);
// Null is nothing to free, as for free.
void vorex_free_image(int *image_arr);
// The extensions of the image files the library reads and writes, from
// index 0: *pext the library's string ("tiff", "TIFF", "tif", ...), null
// past the last. A null pext: nothing is done.
void vorex_image_extension(int index, const char **pext);

// Reads image 1 and image 2 as vorex_read_image does and fails unless they
// have one size. On failure both arrays are null. No pointer may be null.
void vorex_read_pair(const char *filename1, const char *filename2, int *pwidth, int *pheight,
                     int **pI1_arr, int **pI2_arr, vorex_failure *failure);

// Writes an image array of width x height pixels with `channels` values each
// (1: grey levels, 3: RGB), 0..255, in the format the name's extension
// selects, whole or not at all. A name no writer takes fails with status 2,
// a value outside 0..255 with status 1, naming it. No pointer may be null.
void vorex_write_image(const char *filename, int width, int height, int channels,
                       const int *image_arr, vorex_failure *failure);

// The 8-bit map of a disparity map (from vorex_result's disp_arr): min_d1 as
// grey level 0 and max_d1 as 255, width*height values into grey_arr; a size
// no map has (nothing, or more than VOREX_MAX_PIXELS) writes nothing, as do
// null arrays; a disparity outside the range is taken as its nearer end.
void vorex_grey_map(int width, int height, const int *disp_arr, int min_d1, int max_d1,
                    int *grey_arr);

// Writes a picture of a float disparity map as a PNG: disparities lo..hi
// along a colour scale, with the scale beside the map. A name that is no PNG
// name fails with status 2; a range that is not finite, or reversed (lo
// above hi; lo may equal hi), with status 1. No pointer may be null.
void vorex_write_colour(const char *filename, int width, int height, const float *disp_arr,
                        double lo, double hi, vorex_failure *failure);

// Writes the map of `result`, computed with `settings`, under `filename`,
// the format chosen by the name as the tool's argument mode chooses it: .pfm
// (pfm, PFM) the float disparities; with sixteen_bit, a PNG name the
// disparities x 256 as 16-bit grey (the range must lie within 0..255); any
// other image name the 8-bit map, min_d1 as 0 and max_d1 as 255. The 8-bit
// and 16-bit maps carry their range and settings, so vorex_eval reads them
// back without being told. The file appears whole or not at all: the file
// the tool writes for the same run under the same name. A name or a range
// the format cannot take fails with status 2, a file that cannot be written
// with status 1, as does a result whose size no map has or whose disparities
// lie outside the settings' range (8-bit and 16-bit maps). No pointer may be
// null.
void vorex_write_map(const char *filename, bool sixteen_bit, const vorex_settings *settings,
                     const vorex_result *result, vorex_failure *failure);

// Writes `size` bytes under `filename` as the library writes its own files:
// whole or not at all, through a symbolic link into the file it leads to,
// keeping the permissions of a file it replaces; a device or a FIFO is
// written in place. For files in formats the library has no writer for (a
// batch's summary, a numpy array). A file that cannot be written fails with
// status 1; no filename, or no bytes for a size above 0, with status 2.
// bytes may be null when size is 0; filename may not.
void vorex_write_file(const char *filename, const void *bytes, size_t size,
                      vorex_failure *failure);

// The classic run: reads the parameter file at `path` (names of at most 79
// characters), echoing it to the sink, reads both images, computes the map
// of image 1 and writes it as the tool's run without arguments does: a name
// ending in .pfm gets the float disparities, an image name the map normalised
// so that min_d1 is 0 and max_d1 is 255, in the format its extension selects
// (none when the extension is not recognised: the run still succeeds). The
// diagnostic maps are written into `diagnostics_dir` ("" for the working
// directory) or, when it is null, handed to the sink. A run whose outputs
// would replace one of its images, or one another, is refused before
// anything is read or written. diagnostics_dir and sink may be null; path
// may not.
void vorex_run_parameter_file(const char *path, const char *diagnostics_dir,
                              const vorex_sink *sink, vorex_failure *failure);

// The command line's argument mode: a pair of image files, settings, and
// the map's name, which may be of any length.
typedef struct vorex_pair_run {
    const char *filename1;        // image 1, whose map is computed
    const char *filename2;        // image 2
    const char *filename_map;     // .pfm: floats; .png with sixteen_bit: 16-bit; else 8-bit
    vorex_settings settings;      // min_d1, max_d1 unused when suggest_range
    bool suggest_range;           // take min_d1, max_d1 from vorex_suggest_range
    bool default_hash;            // take hash_table_size from vorex_default_hash_table_size
    bool sixteen_bit;             // a .png map as 16-bit disparity * VOREX_MAP16_SCALE
    const char *diagnostics_dir;  // where duh_disp.tiff and duh_conf.tiff go ("" working directory)
    const char *filename_colour;  // a PNG picture of the map over its range, or null for none
    int threads;                  // the cost term's threads as for vorex_matcher_create: 0 as
                                  // many as the machine has cores (the maps are the same)
} vorex_pair_run;

// Runs the pair. A mistake in the request itself - a map name the run cannot
// write, --16bit without a .png map - fails with status 2 before anything is
// read; everything else as vorex_run_parameter_file, with status 1 and a setting named by its
// option ("--hash-size (hash_table_size): 0 is outside 1..2147483647"). sink
// and run->filename_colour may be null; run and its other names may not.
void vorex_run_pair(const vorex_pair_run *run, const vorex_sink *sink, vorex_failure *failure);

// Depth and points. The camera of a rectified pair, in the units its numbers
// are given in: pixels for the focal length, the centre and doffs, the
// baseline's own unit (a calibration file's millimetres) for depth and
// points. A disparity d is at depth Z = baseline * focal / (d + doffs).
typedef struct vorex_camera {
    double focal;       // in pixels, the same across and down
    double cx, cy;      // image 1's principal point, in pixels from the top-left pixel's centre
    bool has_centre;    // false: the middle of the pair, ((width - 1) / 2, (height - 1) / 2)
    double doffs;       // image 2's principal point's column minus image 1's
    double baseline;    // between the two centres, above 0
    int width, height;  // the size the numbers are for; 0, 0: the pair's, whatever it is
    int ndisp;          // disparities 0..ndisp - 1 hold the scene; 0: not given
    double vmin, vmax;  // the scene's disparities, when has_vrange
    bool has_vrange;
} vorex_camera;

// A camera with nothing given: zero focal length and baseline (no usable
// camera until both are set), the pair's middle, no doffs, size or range.
// Null: nothing is done.
void vorex_default_camera(vorex_camera *camera);

// Reads a calibration file of lines "key=value": cam0=[f 0 cx; 0 f cy; 0 0 1]
// (required), cam1=[...] (image 2's), doffs, baseline (required), width,
// height, ndisp, vmin, vmax; other keys are passed over. Without doffs, it is
// cam1's cx minus cam0's. A camera that is not a rectified pair (cam0 and
// cam1 with different focal lengths, or different rows cy, or either with
// skew or pixels that are not square) is refused with the reason, as is a
// file that cannot be read or a line that cannot be used. On failure
// *camera is left as it was. No pointer may be null.
void vorex_read_calib(const char *path, vorex_camera *camera, vorex_failure *failure);

// The camera for a width x height pair: its numbers checked (a finite focal
// length and baseline above 0, finite doffs and centre), and, when it was
// made for another size, scaled by the ratio of the sizes (focal length,
// centre, doffs and the range with it). A ratio across that differs from the
// one down by more than a pixel's worth is refused: the pair is then not the
// camera's images resized, and so is a pair of no pixels. *out has the
// pair's size and its centre set; on failure it is left as it was. No
// pointer may be null.
void vorex_camera_for_pair(const vorex_camera *camera, int width, int height, vorex_camera *out,
                           vorex_failure *failure);

// The disparity range a camera for the pair (vorex_camera_for_pair's) gives:
// 0..ndisp - 1, else vmin..vmax, outward to whole disparities; *pgiven false
// when it gives neither, or camera is null. With a null pmin_d1, pmax_d1 or
// pgiven nothing is done.
void vorex_camera_range(const vorex_camera *camera, int *pmin_d1, int *pmax_d1, bool *pgiven);

// Depth of every pixel of a width x height disparity map, in the baseline's
// unit: `unknown` (infinity, NaN) where the disparity is not finite or
// d + doffs <= 0. The camera is taken to the map's size as
// vorex_camera_for_pair takes it, and refused as it refuses it; a size no
// map has fails with status 1. No pointer may be null.
void vorex_depth(const vorex_camera *camera, int width, int height, const float *disp_arr,
                 float unknown, float *depth_arr, vorex_failure *failure);

// Writes the depth of a disparity map, whole or not at all: .pfm (pfm, PFM)
// as little-endian PFM with infinity where it is unknown, .npy (npy, NPY)
// as numpy's float32 with NaN. Any other name fails with status 2; the
// camera and the size are refused as by vorex_depth. No pointer may be null.
void vorex_write_depth(const char *filename, const vorex_camera *camera, int width, int height,
                       const float *disp_arr, vorex_failure *failure);

// Writes the points of a disparity map as a binary little-endian PLY file,
// whole or not at all: a vertex per pixel with a finite depth and a
// confidence of at least min_confidence (0..255), in image 1's camera frame
// (x right, y down, z forward; X = (x - cx) Z / f, Y = (y - cy) Z / f) and
// the baseline's unit: float x, y, z; uchar red, green, blue from image 1's
// RGB array; uchar confidence (confidence_arr, 0..255, the run's
// "duh_conf.tiff"). A name not ending in .ply (ply, PLY) fails with status 2;
// a colour or confidence value outside 0..255 with status 1, naming it and
// its pixel, as do the camera and the size vorex_depth refuses. No pointer
// may be null.
void vorex_write_cloud(const char *filename, const vorex_camera *camera, int width, int height,
                       const float *disp_arr, const int *rgb_arr, const int *confidence_arr,
                       int min_confidence, vorex_failure *failure);

// What a pair's run writes beside its map from its camera.
typedef struct vorex_depth_request {
    const vorex_camera *camera;  // as given or read; null: none (then nothing below)
    const char *camera_name;     // names the camera in messages (its file); null: "camera"
    const char *filename_depth;  // vorex_write_depth's, or null
    const char *filename_cloud;  // vorex_write_cloud's, or null
    int min_confidence;          // the cloud's, 0..255
    const char *filename_calib;  // the calibration file the camera was read from, an input
                                 // that no output may replace; or null
} vorex_depth_request;

// vorex_run_pair with a camera: the camera is taken to the pair's size
// before any work, gives the range when the run would suggest one and the
// camera has one, and the depth and the cloud are written after the map.
// Their names are checked with the map's, before anything is read. depth
// and sink may be null (no depth, no cloud); run as for vorex_run_pair.
void vorex_run_pair_depth(const vorex_pair_run *run, const vorex_depth_request *depth,
                          const vorex_sink *sink, vorex_failure *failure);

#ifdef __cplusplus
}
#endif

#endif
