// tests/test_util.h: helpers shared by the test executables.
#ifndef VOREX_TESTS_TEST_UTIL_H
#define VOREX_TESTS_TEST_UTIL_H

#include "main/failure.h"
#include "report/report.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Runs `body` and ends the process as the tool ends a failed run: the
// failure's report line on stdout, "error: <message>" on stderr, its exit
// status. For death tests of procedures that fail the run.
template <class Body> void as_tool(Body body)
{
    try {
        body();
    } catch (const run_failure &failure) {
        fputs(failure.report, stdout);
        fflush(stdout);
        fprintf(stderr, "error: %s\n", failure.message);
        exit(failure.status);
    }
}

// The message of the run_failure that `body` throws, "" when it throws none.
template <class Body> std::string failure_message(Body body)
{
    try {
        body();
    } catch (const run_failure &failure) {
        return failure.message;
    }
    return "";
}

// A diagnostic map as a run hands it to its sink.
struct DiagnosticMap {
    std::string name;
    int width = 0, height = 0;
    std::vector<int> values;
    bool operator==(const DiagnosticMap &o) const
    {
        return name == o.name && width == o.width && height == o.height && values == o.values;
    }
};

// A sink that keeps everything a run hands it: the report lines one after
// another as the tool would print them, the warnings likewise, and the
// diagnostic maps in the order they came. `sink` refers to this record, so
// the record stays where it was made.
struct CollectingSink {
    CollectingSink();
    CollectingSink(const CollectingSink &) = delete;
    CollectingSink &operator=(const CollectingSink &) = delete;
    const vorex_sink *get() const { return &sink; }
    std::string lines;
    std::string warnings;
    std::vector<DiagnosticMap> maps;
    vorex_sink sink;
};

// A fresh empty directory under the system's temporary directory; removed with
// everything in it when the returned object goes out of scope.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Writes `bytes` to `path` (binary), replacing the file.
void write_file(const std::string &path, const std::string &bytes);
// Whole contents of `path`; empty when it cannot be read.
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// Runs `argv[0]` with `argv` in directory `cwd`, capturing stdout and stderr.
struct RunResult {
    int exit_status = -1;  // exit code, or -1 when the process did not exit normally
    int signal = 0;        // terminating signal, 0 when it exited
    std::string out;
    std::string err;
};
RunResult run_program(const std::vector<std::string> &argv, const std::string &cwd);

// Deterministic pseudo-random numbers for fixtures (xorshift; the same on every
// machine, unlike std::uniform_int_distribution).
struct TestRng {
    unsigned long long state;
    explicit TestRng(unsigned long long seed) : state(seed * 2654435761ULL + 1) {}
    unsigned next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (unsigned)(state >> 11);
    }
    int uniform(int lo, int hi) { return lo + (int)(next() % (unsigned)(hi - lo + 1)); }
};

// ---- image files: what the reader and writer tests of every format share ----

// The writer->reader round trips run over these: a single pixel, and odd
// widths that catch stride and padding mistakes.
struct ImageSize { int width, height; };
inline constexpr ImageSize kRoundTripSizes[] = {{1, 1}, {3, 2}, {17, 5}};

// `count` values in 0..255, the first 0 and the last 255, so that every image
// holds both ends of the range.
std::vector<int> random_values(TestRng &rng, size_t count);

// The `count` values of an array a reader handed out; the array is freed.
std::vector<int> take(int *arr, size_t count);

// Every name in `dir`, hidden ones too, sorted.
std::vector<std::string> names_in(const std::string &dir);

// The failure `body` ends in while every file it writes is limited to `limit`
// bytes: the writes beyond fail with EFBIG once the file has been created.
// The hard limit stays, so the soft one goes back afterwards.
std::string failure_under_size_limit(unsigned long limit, const std::function<void()> &body);

// Makes a null device of our own at `path`, so that a writer that replaced it
// could harm nothing but its directory; false, with errno set, where this
// process may not.
bool make_null_device(const std::string &path);

// One writer's output in the failed-write check: its name, whether a file of
// that name is there before the write, and the write to the path it is given.
struct WriteCase {
    const char *name;
    bool old_file;
    std::function<void(const char *)> write;
};

// In a fresh directory, over an old file when the case has one: with every
// file limited to 4096 bytes the write fails the run with "<path>: <problem>"
// (`problem` a regular expression for the whole problem), and leaves the old
// file as it was and no other name; without the limit the same write
// succeeds, `check_written` accepts the file, and it is the only name there.
void expect_failed_write_leaves_old_file(
    const WriteCase &c, const std::string &problem,
    const std::function<void(const std::string &)> &check_written);

// ---- whole runs of the tool ----

// A smooth random colour texture, 3 values per pixel: random colours on a
// lattice every `cell` pixels, interpolated bilinearly, so that every patch
// has structure, as real surfaces vary smoothly.
std::vector<int> smooth_texture(int width, int height, int cell, unsigned seed);

// Two RGB images of the same size, 3 values per pixel.
struct StereoPair {
    int width = 0, height = 0;
    std::vector<int> left, right;
};

// Left half of the scene at d_far, right half in front at d_near: image 1
// pixel (x, y) shows what image 2 shows at (x - d, y + row_shift). A
// row_shift other than 0 makes a pair that is not rectified. The far surface
// is smooth_texture(..., cell, seed), the near one the same with seed + 1;
// occlusions and the strip they uncover come from the same textures.
StereoPair stereo_step_pair(int width, int height, int d_far, int d_near, int row_shift, int cell,
                            unsigned seed);

// A square of `side` pixels in the middle at d_square, in front of a
// background at d_back; either may be negative, as for cameras turned towards
// each other. Textures as stereo_step_pair's.
StereoPair stereo_square_pair(int width, int height, int d_back, int d_square, int side, int cell,
                              unsigned seed);

// Black and white dots of dot x dot pixels at disparity d, image 1 a crop of
// the field from column 30 (off the dots' grid by half a 4-pixel dot). As in
// stereo_step_pair, image 1 pixel (x, y) shows what image 2 shows at
// (x - d, y + row_shift).
StereoPair stereo_random_dot_pair(int width, int height, int d, int row_shift, int dot,
                                  unsigned seed);

// A temporary directory in which the tool runs, beside the images it reads.
struct ToolDir {
    TempDir dir;
    // The pair as 8-bit RGB PNG files named `left` and `right`.
    void write_pair(const StereoPair &p, const std::string &left = "left.png",
                    const std::string &right = "right.png") const;
    // The tool (TOOL_PATH) with `args`, run in `cwd`, this directory when empty.
    RunResult run(std::vector<std::string> args, const std::string &cwd = "") const;
    bool exists(const std::string &name) const { return file_exists(dir.file(name)); }
};

#endif
